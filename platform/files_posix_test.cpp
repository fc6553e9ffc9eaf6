/*
 * Tests the POSIX file operations against real temporary folders, checking modes, contents and
 * exact error texts. Expected modes are worked out from the umask in force, except for protected
 * folders, whose mode must not depend on it. Each test makes its own folder, so none relies on
 * what another left behind. One test needs root, because it gives folders to another account.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The process's umask, which new files and folders take off their modes.
mode_t CurrentUmask() {
  // umask returns the old mask only by setting a new one, so it is 0 for a moment and put back at
  // once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  // lstat looks at the entry itself, so a link is not mistaken for its target. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permission, set-id and sticky bits.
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
  // The link's relative target is its own name, so following it never ends and stat fails with
  // ELOOP.
  fs::create_symlink("loop", dir.path() / "loop");

  EXPECT_TRUE(PathExists(file).value());
  EXPECT_TRUE(PathExists(dir.path().string()).value());
  EXPECT_FALSE(PathExists(dir.Path("missing")).value());
  // A missing parent gives ENOENT as well, so it also counts as absent.
  EXPECT_FALSE(PathExists(dir.Path("missing/below")).value());

  // A regular file in the middle of the path gives ENOTDIR, which must come back as an error and
  // not as "absent".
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
  // With a umask of 022 this is 0755, with 077 it is 0700. The topmost and the deepest folder are
  // both checked, since parents get the same mode.
  EXPECT_EQ(ModeOf(dir.path() / "a"), (0755u & ~mask));
  EXPECT_EQ(ModeOf(deep), (0755u & ~mask));
  EXPECT_FALSE(MakeDirectories(deep.string()).has_value()) << "an existing folder is fine";
}

TEST(MakeDirectories, AFileInTheWayIsAnError) {
  config::TestDir dir;
  std::string file = dir.Write("file", "x");
  auto err = MakeDirectories(file + "/sub");
  ASSERT_TRUE(err.has_value());
  // The message names the file, not the "sub" below it: mkdir on the file's own path reports
  // EEXIST, and the stat after it finds no folder.
  EXPECT_EQ(err->message(), "mkdir " + file + ": not a directory");
}

TEST(MakeProtectedFolders, MakesEachFolderWith0755WhateverTheUmask) {
  config::TestDir dir;
  // Under this mask a plain mkdir would leave 0700, so 0755 proves that the mode is set
  // afterwards. The old mask is restored before the first assertion, so that a failure cannot
  // leave it to later tests.
  const mode_t old_mask = ::umask(077);
  base::Status err = MakeProtectedFolders(dir.path().string(), R"(Corvane\Darera Vidodu Agent)");
  ::umask(old_mask);
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(ModeOf(dir.path() / "Corvane"), 0755u);
  EXPECT_EQ(ModeOf(dir.path() / "Corvane" / "Darera Vidodu Agent"), 0755u);
  // Found again, as the service's own, they are taken as they are.
  EXPECT_FALSE(MakeProtectedFolders(dir.path().string(), "Corvane/Darera Vidodu Agent").has_value());
}

// What a user could have made first in a folder open to all is refused, naming the folder.
TEST(MakeProtectedFolders, RefusesALinkAFolderOfAnotherOwnerAndAFile) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root: another account's folder is made with chown";
  // One entry planted before the call and the refusal it must cause. `plant` gets the path of the
  // first folder, not yet made, and an existing empty folder for a link to point to.
  struct Case {
    std::string name;
    std::function<void(const fs::path& corvane, const fs::path& elsewhere)> plant;
    std::string refused;  // the folder named, below the root
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a link in place of the first folder",
       [](const fs::path& corvane, const fs::path& elsewhere) { fs::create_symlink(elsewhere, corvane); }, "Corvane",
       "it is a link"},
      {"the first folder made by another account",
       [](const fs::path& corvane, const fs::path&) {
         fs::create_directory(corvane);
         // A failed ASSERT leaves only this lambda, not the test around it.
         ASSERT_EQ(::chown(corvane.c_str(), 12345, 12345), 0);
       },
       "Corvane", "it is owned by user 12345"},
      {"the data folder made by another account",
       [](const fs::path& corvane, const fs::path&) {
         // The first folder stays with the test's own account and is accepted, so the refusal must
         // name the second one.
         fs::create_directories(corvane / "Darera Vidodu Agent");
         ASSERT_EQ(::chown((corvane / "Darera Vidodu Agent").c_str(), 12345, 12345), 0);
       },
       "Corvane/Darera Vidodu Agent", "it is owned by user 12345"},
      {"a file in place of the data folder",
       [](const fs::path& corvane, const fs::path&) {
         fs::create_directory(corvane);
         // The temporary stream is closed at the end of the statement, so the file is complete
         // before the call under test.
         std::ofstream(corvane / "Darera Vidodu Agent") << "x";
       },
       "Corvane/Darera Vidodu Agent", "it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so that nothing planted earlier is in the way.
    config::TestDir dir;
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    c.plant(dir.path() / "Corvane", elsewhere);
    base::Status err = MakeProtectedFolders(dir.path().string(), R"(Corvane\Darera Vidodu Agent)");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "refusing the folder " + (dir.path() / c.refused).string() + ": " + c.reason +
                                  "; an administrator must remove it");
    // Only the link case points here; a folder made inside would show that the link was followed
    // before being refused.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "made something through the link";
  }
}

TEST(WriteNewFile, CreatesTheFileWithTheModeOfItsAccess) {
  const mode_t mask = CurrentUmask();
  config::TestDir dir;
  fs::path key = dir.path() / "key";
  fs::path cert = dir.path() / "cert";
  ASSERT_FALSE(WriteNewFile(key.string(), "secret", FileAccess::kOwnerOnly).has_value());
  // A longer content, read back whole below to show that no part is lost or repeated.
  ASSERT_FALSE(WriteNewFile(cert.string(), std::string(100000, 'c'), FileAccess::kReadableByAll).has_value());
  // A umask of 022 leaves 0600 and 0644 as they are; 077 would turn the second into 0600.
  EXPECT_EQ(ModeOf(key), (0600u & ~mask));
  EXPECT_EQ(ModeOf(cert), (0644u & ~mask));
  EXPECT_EQ(Read(key), "secret");
  EXPECT_EQ(Read(cert), std::string(100000, 'c'));
}

TEST(WriteNewFile, ReplacesAnExistingFileWithoutKeepingItsMode) {
  const mode_t mask = CurrentUmask();
  config::TestDir dir;
  fs::path key = dir.path() / "key";
  // Longer than the new content, so an overwrite without truncation would leave a tail that the
  // last check finds.
  dir.Write("key", "an older and longer content");
  // Setting permissions ignores the umask, so the old file has exactly 0666.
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
  // Together with the check on the link, this shows that the link itself was removed and its
  // target left alone.
  EXPECT_EQ(Read(target), "untouched");
}

TEST(WriteNewFile, Failures) {
  config::TestDir dir;
  fs::create_directories(dir.path() / "folder");
  // unlink refuses a folder, so the call stops at the removal and the folder stays.
  auto folder = WriteNewFile(dir.Path("folder"), "x", FileAccess::kOwnerOnly);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->message(), "remove " + dir.Path("folder") + ": is a directory");

  // The removal also meets ENOENT here but tolerates it, so the error comes from the open.
  auto no_parent = WriteNewFile(dir.Path("missing/key"), "x", FileAccess::kOwnerOnly);
  ASSERT_TRUE(no_parent.has_value());
  EXPECT_EQ(no_parent->message(), "open " + dir.Path("missing/key") + ": no such file or directory");
}

}  // namespace
}  // namespace platform
