#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/filetrust/filetrust.h"
#include "common/filetrust/filetrust_win.h"

namespace filetrust {
namespace {

namespace fs = std::filesystem;

// One access-allowed entry of a DACL: whom it names and what it grants.
struct Grant {
  WELL_KNOWN_SID_TYPE who;
  ACCESS_MASK mask;
  BYTE flags = 0;  // inheritance
  bool operator==(const Grant&) const = default;
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// The DACL of a security descriptor: whether it is protected and its entries.
struct Dacl {
  bool is_protected = false;
  std::vector<Grant> grants;
  std::vector<BYTE> other_entries;  // types of entries that are not access-allowed
};

Dacl ReadDacl(PSECURITY_DESCRIPTOR descriptor) {
  Dacl result;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  result.is_protected = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present && dacl != nullptr) << "a missing DACL grants everyone everything";
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    EXPECT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&header)));
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      result.other_entries.push_back(header->AceType);
      continue;
    }
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    WELL_KNOWN_SID_TYPE who = WinNullSid;
    for (auto type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinBuiltinUsersSid, WinWorldSid,
                      WinAuthenticatedUserSid, WinCreatorOwnerSid}) {
      if (IsWellKnown(sid, type)) who = type;
    }
    result.grants.push_back({who, ace->Mask, header->AceFlags});
  }
  return result;
}

// Wine keeps no security descriptors of files (it answers with one made from the Unix mode), so
// these tests read the descriptors that the service hands to CreateFileW and CreateDirectoryW.
TEST(NewSecurityDescriptor, EachAccessGrantsWhatItNamesAndInheritsNothing) {
  constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  struct Case {
    Access access;
    std::vector<Grant> grants;
  } cases[] = {
      {Access::kOwnerOnly, {{WinLocalSystemSid, FILE_ALL_ACCESS}, {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS}}},
      {Access::kReadableByAll,
       {{WinLocalSystemSid, FILE_ALL_ACCESS},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
        {WinBuiltinUsersSid, FILE_GENERIC_READ}}},
      {Access::kProtectedFolder,
       {{WinLocalSystemSid, FILE_ALL_ACCESS, kInherited},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, kInherited},
        {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherited}}},
  };
  for (const Case& c : cases) {
    auto descriptor = NewSecurityDescriptor(c.access);
    ASSERT_TRUE(descriptor.ok()) << descriptor.error().message();
    Dacl dacl = ReadDacl(descriptor->get());
    EXPECT_TRUE(dacl.is_protected) << "entries of the folder above must not be inherited";
    EXPECT_EQ(dacl.grants, c.grants) << static_cast<int>(c.access);
    EXPECT_TRUE(dacl.other_entries.empty());
  }
}

class DistrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    dir_ = fs::path(temp) / ("filetrust-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    OwnerQueryHook() = SystemOwnerQuery;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string File(const std::string& name) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "content";
    return path.string();
  }

  fs::path dir_;
};

TEST_F(DistrustTest, AFileOfTheServiceIsTrusted) {
  auto reason = Distrust(File("own"));
  ASSERT_TRUE(reason.ok()) << reason.error().message();
  EXPECT_EQ(*reason, std::nullopt);
}

TEST_F(DistrustTest, AFileWithASecondNameIsNot) {
  const std::string file = File("linked");
  ASSERT_TRUE(::CreateHardLinkW((dir_ / "second-name").wstring().c_str(), Wide(file).c_str(), nullptr));
  auto reason = Distrust(file);
  ASSERT_TRUE(reason.ok()) << reason.error().message();
  EXPECT_EQ(*reason, "it has 2 names");
}

// Wine keeps no owner of its own; the owner query stands in for another account's.
TEST_F(DistrustTest, AFileOrFolderOfAnotherOwnerIsNot) {
  OwnerQueryHook() = [](HANDLE, const std::string&) -> base::Result<Owner> { return Owner{false, "DESKTOP-7\\bob"}; };
  for (const std::string& path : {File("foreign"), dir_.string()}) {
    auto reason = Distrust(path);
    ASSERT_TRUE(reason.ok()) << reason.error().message();
    EXPECT_EQ(*reason, "it is owned by DESKTOP-7\\bob") << path;
  }
}

TEST_F(DistrustTest, NothingThereIsAnErrorOfItsKind) {
  for (const std::string& path : {(dir_ / "missing").string(), (dir_ / "missing" / "below").string()}) {
    auto reason = Distrust(path);
    ASSERT_FALSE(reason.ok()) << path;
    EXPECT_TRUE(reason.error().HasKind(kNotFound)) << reason.error().message();
  }
}

}  // namespace
}  // namespace filetrust
