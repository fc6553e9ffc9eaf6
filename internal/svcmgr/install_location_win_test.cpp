#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "internal/svcmgr/install_location_win.h"

namespace svcmgr {
namespace {

OwnedDescriptor FromSddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr))
      << std::string(sddl.begin(), sddl.end());
  return OwnedDescriptor(descriptor);
}

// Wine keeps no security descriptors of files, so the descriptors are made from SDDL: the forms
// that Windows gives Program Files, a user's own folders and shares open to all.
TEST(StandardUsersWhoCanChange, ReadsTheDaclInOrder) {
  struct Case {
    const wchar_t* sddl;
    std::optional<std::string> who;
  } cases[] = {
      // Program Files: Users read and execute.
      {L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", std::nullopt},
      {L"D:(A;;0x1301bf;;;BU)", "Users"},  // modify
      {L"D:(A;;GW;;;BU)", "Users"},        // generic write, mapped to the file rights
      {L"D:(A;;0x2;;;BU)", "Users"},       // add a file (write data)
      {L"D:(A;;FA;;;AU)", "Authenticated Users"},
      {L"D:(A;;FA;;;WD)", "Everyone"},
      // The entry only passes to what the folder holds.
      {L"D:(A;OICIIO;FA;;;BU)(A;;0x1200a9;;;BU)", std::nullopt},
      // An earlier deny stands; what it leaves out does not.
      {L"D:(D;;FA;;;BU)(A;;FA;;;BU)", std::nullopt},
      {L"D:(D;;FW;;;BU)(A;;FA;;;BU)", "Users"},  // may still change the access or delete
      // Other accounts are no concern here.
      {L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;CO)", std::nullopt},
  };
  for (const Case& c : cases) {
    OwnedDescriptor descriptor = FromSddl(c.sddl);
    ASSERT_NE(descriptor, nullptr);
    std::wstring sddl(c.sddl);
    EXPECT_EQ(StandardUsersWhoCanChange(descriptor.get(), kFolderChangeRights), c.who) << std::string(sddl.begin(), sddl.end());
  }
}

// No DACL at all grants everyone everything. (Wine's SDDL reader makes an empty DACL of
// "D:NO_ACCESS_CONTROL", so the descriptor is put together here.)
TEST(StandardUsersWhoCanChange, WithoutADaclEveryoneCan) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_EQ(StandardUsersWhoCanChange(&descriptor, kFileChangeRights), "Everyone");
}

TEST(CheckInstallLocation, RefusesAProgramOrAFolderThatStandardUsersCanChange) {
  const std::string exe = R"(C:\Tools\Assist\service.exe)";
  const std::string folder = R"(C:\Tools\Assist)";
  const std::wstring admins_only = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
  struct Case {
    std::wstring file, dir;
    std::string want;  // empty: accepted
  } cases[] = {
      {admins_only, admins_only, ""},
      {admins_only, L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;OICI;0x1301bf;;;AU)",
       "refusing to install " + exe + ": Authenticated Users can change its folder " + folder +
           "; install it from a folder that only administrators can change, such as one below Program Files"},
      {L"D:(A;;FA;;;WD)", admins_only,
       "refusing to install " + exe +
           ": Everyone can change the program file; install it from a folder that only administrators can change, "
           "such as one below Program Files"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::wstring> sddl{{exe, c.file}, {folder, c.dir}};
    base::Status err = CheckInstallLocationWith(exe, [&](const std::string& path) -> base::Result<OwnedDescriptor> {
      EXPECT_TRUE(sddl.contains(path)) << path;
      return FromSddl(sddl[path]);
    });
    EXPECT_EQ(err ? err->message() : "", c.want);
  }
  base::Status unreadable = CheckInstallLocationWith(
      exe, [](const std::string&) -> base::Result<OwnedDescriptor> { return base::Error("access denied"); });
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->message(), "refusing to install " + exe + ": access denied");
}

}  // namespace
}  // namespace svcmgr
