#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/platform/files.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The process's umask, which new files and folders take off their modes.
mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PathExists, OnlyNotFoundCountsAsAbsent) {
  config::TestDir dir;
  std::string file = dir.Write("file", "x");
  fs::create_symlink("loop", dir.path() / "loop");

  EXPECT_TRUE(PathExists(file).value());
  EXPECT_TRUE(PathExists(dir.path().string()).value());
  EXPECT_FALSE(PathExists(dir.Path("missing")).value());
  EXPECT_FALSE(PathExists(dir.Path("missing/below")).value());

  auto below_file = PathExists(file + "/below");
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error().message(), "stat " + file + "/below: not a directory");
  auto loop = PathExists(dir.Path("loop"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message(), "stat " + dir.Path("loop") + ": too many levels of symbolic links");
}

TEST(MakeDirectories, CreatesTheFolderAndItsParentsWithMode0755) {
  const mode_t mask = CurrentUmask();
  config::TestDir dir;
  fs::path deep = dir.path() / "a" / "b c" / "d";
  EXPECT_FALSE(MakeDirectories(deep.string()).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(ModeOf(dir.path() / "a"), (0755u & ~mask));
  EXPECT_EQ(ModeOf(deep), (0755u & ~mask));
  EXPECT_FALSE(MakeDirectories(deep.string()).has_value()) << "an existing folder is fine";
}

TEST(MakeDirectories, AFileInTheWayIsAnError) {
  config::TestDir dir;
  std::string file = dir.Write("file", "x");
  auto err = MakeDirectories(file + "/sub");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "mkdir " + file + ": not a directory");
}

TEST(WriteNewFile, CreatesTheFileWithTheModeOfItsAccess) {
  const mode_t mask = CurrentUmask();
  config::TestDir dir;
  fs::path key = dir.path() / "key";
  fs::path cert = dir.path() / "cert";
  ASSERT_FALSE(WriteNewFile(key.string(), "secret", FileAccess::kOwnerOnly).has_value());
  ASSERT_FALSE(WriteNewFile(cert.string(), std::string(100000, 'c'), FileAccess::kReadableByAll).has_value());
  EXPECT_EQ(ModeOf(key), (0600u & ~mask));
  EXPECT_EQ(ModeOf(cert), (0644u & ~mask));
  EXPECT_EQ(Read(key), "secret");
  EXPECT_EQ(Read(cert), std::string(100000, 'c'));
}

TEST(WriteNewFile, ReplacesAnExistingFileWithoutKeepingItsMode) {
  const mode_t mask = CurrentUmask();
  config::TestDir dir;
  fs::path key = dir.path() / "key";
  dir.Write("key", "an older and longer content");
  fs::permissions(key, fs::perms(0666));
  ASSERT_FALSE(WriteNewFile(key.string(), "new", FileAccess::kOwnerOnly).has_value());
  EXPECT_EQ(ModeOf(key), (0600u & ~mask)) << "a truncated old file would have kept 0666";
  EXPECT_EQ(Read(key), "new");
}

TEST(WriteNewFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  config::TestDir dir;
  std::string target = dir.Write("elsewhere", "untouched");
  fs::path key = dir.path() / "key";
  fs::create_symlink(target, key);
  ASSERT_FALSE(WriteNewFile(key.string(), "new", FileAccess::kOwnerOnly).has_value());
  EXPECT_FALSE(fs::is_symlink(key));
  EXPECT_EQ(Read(key), "new");
  EXPECT_EQ(Read(target), "untouched");
}

TEST(WriteNewFile, Failures) {
  config::TestDir dir;
  fs::create_directories(dir.path() / "folder");
  auto folder = WriteNewFile(dir.Path("folder"), "x", FileAccess::kOwnerOnly);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->message(), "remove " + dir.Path("folder") + ": is a directory");

  auto no_parent = WriteNewFile(dir.Path("missing/key"), "x", FileAccess::kOwnerOnly);
  ASSERT_TRUE(no_parent.has_value());
  EXPECT_EQ(no_parent->message(), "open " + dir.Path("missing/key") + ": no such file or directory");
}

}  // namespace
}  // namespace platform
