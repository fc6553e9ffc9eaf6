#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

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

// What a user could leave at the log's name in a folder open to all (the Windows temporary folder)
// is moved aside, never written through; the service's own file is appended to.
TEST(OpenLogFile, WritesOnlyAPlainFileOfItsOwnAndMovesAnythingElseAside) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root: another account's file is made with chown";
  struct Case {
    std::string name;
    std::function<void(const std::string& path, const std::string& other)> plant;
    std::string reason;  // empty: the file is the service's own and is appended to
  };
  const std::vector<Case> cases = {
      {"its own file", [](const std::string& path, const std::string&) { WriteFile(path, "old\n"); }, ""},
      {"a link", [](const std::string& path, const std::string& other) { ::symlink(other.c_str(), path.c_str()); },
       "it is a link"},
      {"a second name", [](const std::string& path, const std::string& other) { ::link(other.c_str(), path.c_str()); },
       "it has 2 names"},
      {"another account's file",
       [](const std::string& path, const std::string&) {
         WriteFile(path, "planted\n");
         ::chown(path.c_str(), 12345, 12345);
       },
       "it is owned by user 12345"},
      {"a FIFO", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0666); },
       "it is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("cv_dedaru.log");
    const std::string other = dir.File("elsewhere");
    WriteFile(other, "someone else's\n");
    c.plant(path, other);

    auto file = OpenLogFile(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE((*file)->Write("entry\n").ok());
    EXPECT_EQ(ReadFile(other), "someone else's\n") << "written through";
    if (c.reason.empty()) {
      EXPECT_EQ(ReadFile(path), "old\nentry\n");
      continue;
    }
    const std::string aside = path + ".untrusted-1";
    EXPECT_EQ(ReadFile(path), "Log file moved aside to " + aside + ": " + c.reason + ".\nentry\n");
    EXPECT_EQ(Mode(path), 0600u);
    struct stat info {};
    EXPECT_EQ(::lstat(aside.c_str(), &info), 0) << "nothing was moved aside";
  }
}

TEST(OpenLogFile, ANewFileIsOwnerOnlyAndAnAsideNameInUseIsSkipped) {
  TempDir dir;
  const std::string path = dir.File("cv_dedaru.log");
  mode_t old_mask = ::umask(0);
  auto made = OpenLogFile(path);
  ::umask(old_mask);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(ReadFile(path), "");

  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), path.c_str()), 0);
  WriteFile(path + ".untrusted-1", "an earlier one\n");
  auto replaced = OpenLogFile(path);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(ReadFile(path + ".untrusted-1"), "an earlier one\n");
  EXPECT_EQ(ReadFile(path), "Log file moved aside to " + path + ".untrusted-2: it is a link.\n");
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
