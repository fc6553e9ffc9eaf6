/*
 * Runs Distrust on real entries in a temporary folder: files, folders, a symbolic link, a hard
 * link and entries given to another account. The fixture makes a new folder for each test and
 * deletes it with its contents afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/filetrust/filetrust.h"

namespace filetrust {
namespace {

namespace fs = std::filesystem;

class DistrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/filetrust-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File(const std::string& name) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary, so the file is closed by the end of this statement.
    std::ofstream(path) << "content";
    return path;
  }

  std::string dir_;
};

// Another account's files can only be made by root, which the tests of the simulated host run as.
TEST_F(DistrustTest, JudgesLinksHardLinksAndOwners) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root";
  const std::string own = File("own");
  const std::string foreign = File("foreign");
  // User 12345 is neither root nor the account running the test, so ownership alone decides the
  // verdict.
  ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
  const std::string link = dir_ + "/link";
  // The target is an acceptable file, so the verdict can only come from the link itself.
  fs::create_symlink(own, link);
  const std::string linked = File("linked");
  // The second name raises the file's link count to 2, the number expected in the message.
  fs::create_hard_link(linked, dir_ + "/second-name");
  const std::string folder = dir_ + "/folder";
  fs::create_directories(folder + "/inner");  // a folder's link count is no concern
  const std::string foreign_folder = dir_ + "/foreign-folder";
  fs::create_directory(foreign_folder);
  ASSERT_EQ(::chown(foreign_folder.c_str(), 12345, 12345), 0);

  struct Case {
    std::string path;
    std::optional<std::string> reason;
  } cases[] = {
      {own, std::nullopt},
      {folder, std::nullopt},
      {link, "it is a link"},
      {linked, "it has 2 names"},
      {foreign, "it is owned by user 12345"},
      {foreign_folder, "it is owned by user 12345"},
  };
  for (const Case& c : cases) {
    auto reason = Distrust(c.path);
    // Stops before the result is dereferenced, which needs a value.
    ASSERT_TRUE(reason.ok()) << c.path << ": " << reason.error().message();
    EXPECT_EQ(*reason, c.reason) << c.path;
  }
}

TEST_F(DistrustTest, NothingThereIsAnErrorOfItsKind) {
  auto reason = Distrust(dir_ + "/missing");
  ASSERT_FALSE(reason.ok());
  EXPECT_TRUE(reason.error().HasKind(kNotFound));
  EXPECT_EQ(reason.error().message(), "lstat " + dir_ + "/missing: no such file or directory");
}

}  // namespace
}  // namespace filetrust
