#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/log/file.h"
#include "common/log/new_logger.h"
#include "common/log/test_util.h"

namespace common::logging {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(OpenFile, FlagsAndPermissions) {
  TempDir dir;
  const std::string path = dir.File("f");
  mode_t old_mask = ::umask(0);

  auto created = OpenFile(path, kWriteOnly | kCreate | kAppend, 0666);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(Mode(path), 0666u);
  ASSERT_TRUE((*created)->Write("one\n").ok());
  EXPECT_EQ((*created)->Name(), path);

  auto appended = OpenFile(path, kWriteOnly | kAppend, 0);
  ASSERT_TRUE(appended.ok());
  ASSERT_TRUE((*appended)->Write("two\n").ok());
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");

  auto truncated = OpenFile(path, kReadWrite | kCreate | kTruncate, 0600);
  ASSERT_TRUE(truncated.ok());
  EXPECT_EQ(ReadFile(path), "");

  auto missing = OpenFile(dir.File("absent/f"), kWriteOnly, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "open " + dir.File("absent/f") + ": no such file or directory");
  ::umask(old_mask);
}

TEST(OpenFile, WriteAndCloseAfterCloseFail) {
  TempDir dir;
  auto file = OpenFile(dir.File("f"), kWriteOnly | kCreate, 0600);
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE((*file)->Close().has_value());
  base::Status again = (*file)->Close();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->message(), "close " + dir.File("f") + ": file already closed");
  auto write = (*file)->Write("x");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message(), "write " + dir.File("f") + ": file already closed");
}

TEST(Rotation, NewFileIsOwnerReadWriteOnly) {
  ScopedEnv no_format("LOG_FORMAT", std::nullopt);
  ScopedEnv no_level("LOG_LEVEL", std::nullopt);
  TempDir dir;
  const std::string path = dir.File("log");
  WriteFile(path, "old content");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  auto file = OpenFile(path, kWriteOnly | kCreate | kAppend, 0666);
  ASSERT_TRUE(file.ok());
  NewLogger({WithFileSizeRotation(*file, 5, 1)})->Info("rotate");
  EXPECT_EQ(Mode(path + ".1"), 0666u);
  EXPECT_EQ(Mode(path), 0600u);
}

}  // namespace
}  // namespace common::logging
