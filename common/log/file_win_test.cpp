#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace common::logging
