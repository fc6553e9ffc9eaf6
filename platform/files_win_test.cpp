/*
 * Runs the Windows file functions against real folders below a test directory and checks both the
 * results and the error texts. A returned Status with a value is a failure, hence the many checks
 * that has_value() is false. The ownership test replaces a process-wide query hook for one call
 * and puts it back before it checks anything.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/filetrust/filetrust_win.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteNewFile, WritesANewFileAndReplacesAnExistingOne) {
  config::TestDir dir;
  std::string key = Utf8FromPath(dir.path() / "local.key");
  ASSERT_FALSE(WriteNewFile(key, "secret", FileAccess::kOwnerOnly).has_value());
  EXPECT_EQ(Read(PathFromUtf8(key)), "secret");
  ASSERT_FALSE(WriteNewFile(key, "new", FileAccess::kOwnerOnly).has_value());
  EXPECT_EQ(Read(PathFromUtf8(key)), "new");
  // The old content has 27 characters and the new one 11, so bytes left over from the old file
  // would show in the comparison.
  std::string cert = dir.Write("local.crt", "an older and longer content");
  ASSERT_FALSE(WriteNewFile(cert, "certificate", FileAccess::kReadableByAll).has_value());
  EXPECT_EQ(Read(PathFromUtf8(cert)), "certificate");
}

TEST(WriteNewFile, AFolderInTheWayIsAnError) {
  config::TestDir dir;
  fs::create_directories(dir.path() / "folder");
  auto err = WriteNewFile(Utf8FromPath(dir.path() / "folder"), "x", FileAccess::kOwnerOnly);
  ASSERT_TRUE(err.has_value());
  // DeleteFileW does not remove folders, so the call fails at its first step. rfind with position
  // 0 is a prefix test: it gives 0 only when the message starts with the text.
  EXPECT_EQ(err->message().rfind("remove ", 0), 0u) << err->message();
}

TEST(PathExists, OnlyNotFoundCountsAsAbsent) {
  config::TestDir dir;
  std::string file = dir.Write("file", "x");
  EXPECT_TRUE(PathExists(file).value());
  EXPECT_FALSE(PathExists(dir.Path("missing")).value());
  // A missing parent folder gives Windows' path-not-found code instead of file-not-found; both
  // must count as absent.
  EXPECT_FALSE(PathExists(dir.Path("missing\\below")).value());
}

TEST(MakeDirectories, CreatesTheFolderAndItsParents) {
  config::TestDir dir;
  fs::path deep = dir.path() / "a" / "b c" / "d";
  EXPECT_FALSE(MakeDirectories(Utf8FromPath(deep)).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  // Making folders that are already there must succeed too.
  EXPECT_FALSE(MakeDirectories(Utf8FromPath(deep)).has_value());
  std::string file = dir.Write("file", "x");
  // A file stands where the parent folder would have to be, so the path cannot be created.
  auto err = MakeDirectories(file + "\\sub");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message().rfind("mkdir " + file + "\\sub: ", 0), 0u) << err->message();
}

TEST(MakeProtectedFolders, MakesEachFolderAndTakesItsOwnAgain) {
  config::TestDir dir;
  base::Status err = MakeProtectedFolders(Utf8FromPath(dir.path()), R"(Corvane\Darera Vidodu Agent)");
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_TRUE(fs::is_directory(dir.path() / "Corvane" / "Darera Vidodu Agent"));
  // The second run finds both folders in place and has to trust what the first run created.
  EXPECT_FALSE(MakeProtectedFolders(Utf8FromPath(dir.path()), R"(Corvane\Darera Vidodu Agent)").has_value());
}

// Wine keeps no owners of files; the owner query stands in for the account that made the folder.
TEST(MakeProtectedFolders, RefusesAFolderOfAnotherOwnerAndAFileInTheWay) {
  config::TestDir dir;
  fs::create_directory(dir.path() / "Corvane");
  // The first field is false for any path containing "Corvane", so the walk meets a foreign owner
  // at its first level.
  filetrust::OwnerQueryHook() = [](HANDLE, const std::string& path) -> base::Result<filetrust::Owner> {
    return filetrust::Owner{path.find("Corvane") == std::string::npos, "DESKTOP-7\\bob"};
  };
  base::Status err = MakeProtectedFolders(Utf8FromPath(dir.path()), R"(Corvane\Darera Vidodu Agent)");
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // keep the fake query for later tests.
  filetrust::OwnerQueryHook() = filetrust::SystemOwnerQuery;
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "refusing the folder " + Utf8FromPath(dir.path()) +
                                "\\Corvane: it is owned by DESKTOP-7\\bob; an administrator must remove it");
  // The refusal of the upper folder must end the walk before the lower one is created.
  EXPECT_FALSE(fs::exists(dir.path() / "Corvane" / "Darera Vidodu Agent"));

  // With the real owner query back, the upper folder passes and the file below it is what gets
  // refused.
  dir.Write("Corvane\\Darera Vidodu Agent", "x");
  err = MakeProtectedFolders(Utf8FromPath(dir.path()), R"(Corvane\Darera Vidodu Agent)");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "refusing the folder " + Utf8FromPath(dir.path()) +
                                "\\Corvane\\Darera Vidodu Agent: it is not a folder; an administrator must remove it");
}

}  // namespace
}  // namespace platform
