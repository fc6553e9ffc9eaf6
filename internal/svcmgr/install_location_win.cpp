#include "internal/svcmgr/install_location.h"

#include <aclapi.h>

#include <utility>

#include "common/base/format.h"
#include "common/filetrust/filetrust_win.h"
#include "platform/utf8_path.h"
#include "internal/svcmgr/install_location_win.h"

namespace svcmgr {
namespace {

struct Group {
  WELL_KNOWN_SID_TYPE sid;
  const char* name;
};
constexpr Group kStandardUsers[] = {
    {WinBuiltinUsersSid, "Users"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
    {WinWorldSid, "Everyone"},
};

base::Result<OwnedDescriptor> ReadDescriptor(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = ::GetNamedSecurityInfoW(filetrust::Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return filetrust::Win32Error("GetNamedSecurityInfo", path, code);
  return OwnedDescriptor(descriptor);
}

}  // namespace

std::optional<std::string> StandardUsersWhoCanChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return std::string("Everyone");
  }
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (const Group& group : kStandardUsers) {
    BYTE sid_buffer[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid_buffer;
    if (!::CreateWellKnownSid(group.sid, nullptr, sid_buffer, &sid_size)) continue;
    ACCESS_MASK allowed = 0, denied = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
      // Allowed and denied entries have the same layout.
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if (!::EqualSid(&ace->SidStart, sid_buffer)) continue;
      ACCESS_MASK mask = ace->Mask;
      ::MapGenericMask(&mask, &mapping);
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
        denied |= mask & ~allowed;
      } else {
        allowed |= mask & ~denied;
      }
    }
    if ((allowed & rights) != 0) return std::string(group.name);
  }
  return std::nullopt;
}

base::Status CheckInstallLocationWith(const std::string& exe_path, const DescriptorReader& read) {
  const std::string folder = platform::Utf8FromPath(platform::PathFromUtf8(exe_path).parent_path());
  const struct {
    std::string path;
    ACCESS_MASK rights;
    std::string what;
  } checks[] = {
      {exe_path, kFileChangeRights, "the program file"},
      {folder, kFolderChangeRights, "its folder " + folder},
  };
  for (const auto& check : checks) {
    base::Result<OwnedDescriptor> descriptor = read(check.path);
    if (!descriptor) return base::Errorf("refusing to install %s: %v", exe_path, descriptor.error());
    if (std::optional<std::string> who = StandardUsersWhoCanChange(descriptor->get(), check.rights)) {
      return base::Errorf(
          "refusing to install %s: %s can change %s; install it from a folder that only administrators can "
          "change, such as one below Program Files",
          exe_path, *who, check.what);
    }
  }
  return std::nullopt;
}

base::Status CheckInstallLocation(const std::string& exe_path) { return CheckInstallLocationWith(exe_path, ReadDescriptor); }

}  // namespace svcmgr
