#include <windows.h>

#include <gtest/gtest.h>

#include "common/filetrust/filetrust_win.h"
#include "common/log/file.h"
#include "common/log/test_util.h"

namespace common::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(OpenFile, AppendTruncateAndMissingFile) {
  TempDir dir;
  const std::string path = dir.File("f");
  auto created = OpenFile(path, kWriteOnly | kCreate | kAppend, 0666);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE((*created)->Write("one\n").ok());
  auto appended = OpenFile(path, kWriteOnly | kAppend, 0);
  ASSERT_TRUE(appended.ok());
  ASSERT_TRUE((*appended)->Write("two\n").ok());
  ASSERT_TRUE((*created)->Write("three\n").ok());
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\n");

  auto truncated = OpenFile(path, kReadWrite | kCreate | kTruncate, 0600);
  ASSERT_TRUE(truncated.ok());
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_FALSE(OpenFile(dir.File("absent\\f"), kWriteOnly, 0).ok());
}

TEST(OpenFile, OpenFileCanBeRenamedOverAnExistingTarget) {
  TempDir dir;
  const std::string from = dir.File("log");
  const std::string to = dir.File("log.1");
  testing::WriteFile(to, "old backup");
  auto file = OpenFile(from, kWriteOnly | kCreate | kAppend, 0666);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->Write("current").ok());
  base::Status renamed = RenameFile(from, to);
  EXPECT_FALSE(renamed.has_value()) << renamed->message();
  EXPECT_EQ(ReadFile(to), "current");
  EXPECT_FALSE(StatSize(from).ok());
}

TEST(OpenFile, WithoutOwnerWriteBitTheFileIsReadOnly) {
  TempDir dir;
  const std::string path = dir.File("ro");
  auto file = OpenFile(path, kWriteOnly | kCreate, 0444);
  ASSERT_TRUE(file.ok());
  (*file)->Close();
  DWORD attrs = GetFileAttributesA(path.c_str());
  EXPECT_NE(attrs & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(OpenFile, WriteAndCloseAfterCloseFail) {
  TempDir dir;
  auto file = OpenFile(dir.File("f"), kWriteOnly | kCreate, 0600);
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE((*file)->Close().has_value());
  base::Status again = (*file)->Close();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->message(), "close " + dir.File("f") + ": file already closed");
  EXPECT_FALSE((*file)->Write("x").ok());
}

// What a user could leave at the log's name in the Windows temporary folder is moved aside, never
// written through; the service's own file is appended to. Wine keeps no owners of files, so the
// owner query stands in for another account's.
TEST(OpenLogFile, WritesOnlyAFileOfItsOwnAndMovesAnythingElseAside) {
  struct Case {
    std::string name;
    bool second_name;
    bool foreign_owner;
    std::string reason;  // empty: appended to
  } cases[] = {
      {"its own file", false, false, ""},
      {"a second name of another file", true, false, "it has 2 names"},
      {"another account's file", false, true, "it is owned by DESKTOP-7\\bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("cv_dedaru.log");
    const std::string other = dir.File("elsewhere");
    testing::WriteFile(other, "someone else's\n");
    if (c.second_name) {
      ASSERT_TRUE(CreateHardLinkA(path.c_str(), other.c_str(), nullptr));
    } else {
      testing::WriteFile(path, "old\n");
    }
    if (c.foreign_owner) {
      filetrust::OwnerQueryHook() = [](HANDLE, const std::string&) -> base::Result<filetrust::Owner> {
        return filetrust::Owner{false, "DESKTOP-7\\bob"};
      };
    }
    auto file = OpenLogFile(path);
    filetrust::OwnerQueryHook() = filetrust::SystemOwnerQuery;
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE((*file)->Write("entry\n").ok());
    EXPECT_EQ(ReadFile(other), "someone else's\n") << "written through";
    if (c.reason.empty()) {
      EXPECT_EQ(ReadFile(path), "old\nentry\n");
      continue;
    }
    const std::string aside = path + ".untrusted-1";
    EXPECT_EQ(ReadFile(path), "Log file moved aside to " + aside + ": " + c.reason + ".\nentry\n");
    EXPECT_TRUE(StatSize(aside).ok()) << "nothing was moved aside";
  }
}

TEST(OpenLogFile, ANewFileIsMadeWhereNoneIs) {
  TempDir dir;
  const std::string path = dir.File("cv_dedaru.log");
  auto file = OpenLogFile(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE((*file)->Write("first\n").ok());
  EXPECT_EQ(ReadFile(path), "first\n");
}

}  // namespace
}  // namespace common::logging
