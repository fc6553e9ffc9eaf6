#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/platform/files.h"
#include "internal/platform/utf8_path.h"
#include "internal/platform/win/file_security.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// One access-allowed entry of a DACL: whom it names and what it grants.
struct Grant {
  WELL_KNOWN_SID_TYPE who;
  ACCESS_MASK mask;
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
    result.grants.push_back({who, ace->Mask});
  }
  return result;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wine keeps no security descriptors of files (it answers with one made from the Unix mode), so
// these tests read the descriptor that WriteNewFile hands to CreateFileW.
TEST(NewFileSecurityDescriptor, TheKeyFileGrantsFullControlToSystemAndAdministratorsOnly) {
  auto descriptor = NewFileSecurityDescriptor(FileAccess::kOwnerOnly);
  ASSERT_TRUE(descriptor.ok()) << descriptor.error().message();
  Dacl dacl = ReadDacl(descriptor->get());
  EXPECT_TRUE(dacl.is_protected) << "entries of the folder must not be inherited";
  EXPECT_EQ(dacl.grants, (std::vector<Grant>{{WinLocalSystemSid, FILE_ALL_ACCESS},
                                              {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS}}));
  EXPECT_TRUE(dacl.other_entries.empty());
}

TEST(NewFileSecurityDescriptor, TheCertificateFileIsAlsoReadableByUsers) {
  auto descriptor = NewFileSecurityDescriptor(FileAccess::kReadableByAll);
  ASSERT_TRUE(descriptor.ok()) << descriptor.error().message();
  Dacl dacl = ReadDacl(descriptor->get());
  EXPECT_TRUE(dacl.is_protected);
  EXPECT_EQ(dacl.grants, (std::vector<Grant>{{WinLocalSystemSid, FILE_ALL_ACCESS},
                                              {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
                                              {WinBuiltinUsersSid, FILE_GENERIC_READ}}));
  EXPECT_TRUE(dacl.other_entries.empty());
}

TEST(WriteNewFile, WritesANewFileAndReplacesAnExistingOne) {
  config::TestDir dir;
  std::string key = Utf8FromPath(dir.path() / "local.key");
  ASSERT_FALSE(WriteNewFile(key, "secret", FileAccess::kOwnerOnly).has_value());
  EXPECT_EQ(Read(PathFromUtf8(key)), "secret");
  ASSERT_FALSE(WriteNewFile(key, "new", FileAccess::kOwnerOnly).has_value());
  EXPECT_EQ(Read(PathFromUtf8(key)), "new");
  std::string cert = dir.Write("local.crt", "an older and longer content");
  ASSERT_FALSE(WriteNewFile(cert, "certificate", FileAccess::kReadableByAll).has_value());
  EXPECT_EQ(Read(PathFromUtf8(cert)), "certificate");
}

TEST(WriteNewFile, AFolderInTheWayIsAnError) {
  config::TestDir dir;
  fs::create_directories(dir.path() / "folder");
  auto err = WriteNewFile(Utf8FromPath(dir.path() / "folder"), "x", FileAccess::kOwnerOnly);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message().rfind("remove ", 0), 0u) << err->message();
}

TEST(PathExists, OnlyNotFoundCountsAsAbsent) {
  config::TestDir dir;
  std::string file = dir.Write("file", "x");
  EXPECT_TRUE(PathExists(file).value());
  EXPECT_FALSE(PathExists(dir.Path("missing")).value());
  EXPECT_FALSE(PathExists(dir.Path("missing\\below")).value());
}

TEST(MakeDirectories, CreatesTheFolderAndItsParents) {
  config::TestDir dir;
  fs::path deep = dir.path() / "a" / "b c" / "d";
  EXPECT_FALSE(MakeDirectories(Utf8FromPath(deep)).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_FALSE(MakeDirectories(Utf8FromPath(deep)).has_value());
  std::string file = dir.Write("file", "x");
  auto err = MakeDirectories(file + "\\sub");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message().rfind("mkdir " + file + "\\sub: ", 0), 0u) << err->message();
}

}  // namespace
}  // namespace platform
