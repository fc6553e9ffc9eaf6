// Saving on POSIX: a device or a link at the name is replaced, never written to.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "internal/utility/jsonfile.h"

namespace utility {
namespace {

namespace fs = std::filesystem;

// A fresh, empty directory for each test, removed afterwards.
class JSONFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("jsonfile_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& content) const {
    std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

// The file is made anew, so a device at the name would be replaced, not written to: a write that
// fails is made with a file size limit of one byte instead.
TEST_F(JSONFilePosixTest, AFailedWriteIsReported) {
  const std::string path = Path("t.json");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 1;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto err = SaveJSONFile(path, {{"a", "b"}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "error encoding data " + path + " :write " + path + ": file too large");
}

TEST_F(JSONFilePosixTest, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  const std::string target = Write("elsewhere", "untouched");
  const std::string path = Path("t.json");
  fs::create_symlink(target, path);
  ASSERT_FALSE(SaveJSONFile(path, {{"a", "b"}}));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ReadJSONFile(path).value(), (StringTable{{"a", "b"}}));
  std::ifstream in(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "untouched");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace utility
