#include "internal/service/config/log_setup.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base/panic.h"
#include "common/config/testenv.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using common::config::ScopedEnv;

class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("log_setup_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "C/Windows/Temp");
    sysroot_.emplace("DEDARU_SYSROOT", root_.string());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path LogPath() const { return root_ / "C/Windows/Temp/cv_dedaru.log"; }

  fs::path root_;
  std::optional<ScopedEnv> sysroot_;
  ScopedEnv format_{"LOG_FORMAT", std::nullopt};
  ScopedEnv level_{"LOG_LEVEL", std::nullopt};
  ScopedEnv backups_{"LOG_ROTATE_BACKUPS", std::nullopt};
  ScopedEnv size_{"LOG_ROTATE_MAX_SIZE_MB", std::nullopt};
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(LogSetupTest, DefaultsWriteJsonLinesAppendedToTheMappedLogFile) {
  { std::ofstream(LogPath()) << "earlier run\n"; }
  auto logger = NewFileLogger();
  ASSERT_TRUE(logger.ok()) << logger.error().message();
  (*logger)->Info("Creating DEDAru Service");
  (*logger)->Debug("not written at the default level");

  std::string text = ReadAll(LogPath());
  EXPECT_THAT(text, ::testing::StartsWith("earlier run\n{"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("level":"info","msg":"Creating DEDAru Service","time":")"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("not written")));
}

TEST_F(LogSetupTest, FormatAndLevelAreValidated) {
  struct Case {
    const char* var;
    const char* value;
    const char* want;
  } cases[] = {
      {"LOG_FORMAT", "JSON", "invalid format: JSON"},
      {"LOG_FORMAT", "xml", "invalid format: xml"},
      {"LOG_LEVEL", "loud", "not a valid logrus Level: \"loud\""},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.var, c.value);
    auto logger = NewFileLogger();
    ASSERT_FALSE(logger.ok()) << c.var << "=" << c.value;
    EXPECT_EQ(logger.error().message(), c.want);
  }
}

TEST_F(LogSetupTest, NonIntegerRotationSettingPanics) {
  ScopedEnv env("LOG_ROTATE_BACKUPS", "abc");
  try {
    (void)NewFileLogger();
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "config value: abc for key: rotate_backups is not a valid integer");
  }
}

TEST_F(LogSetupTest, RotationSettingsComeFromTheEnvironment) {
  ScopedEnv backups("LOG_ROTATE_BACKUPS", "3");
  ScopedEnv size("LOG_ROTATE_MAX_SIZE_MB", "300");
  auto logger = NewFileLogger();
  ASSERT_TRUE(logger.ok());
  for (int i = 0; i < 100; ++i) (*logger)->Infof("entry %d", i);

  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(LogPath().string() + "." + std::to_string(i))) << i;
  EXPECT_FALSE(fs::exists(LogPath().string() + ".4"));
  EXPECT_THAT(ReadAll(LogPath()), ::testing::StartsWith("Log rotated.\n"));
}

TEST_F(LogSetupTest, UnopenableLogFileEndsTheProcessWithExitCodeOne) {
  fs::remove_all(root_ / "C/Windows/Temp");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        (void)NewFileLogger();
      },
      ::testing::ExitedWithCode(1), "^could not open logfile:  open .*cv_dedaru.log: no such file or directory\n$");
}

}  // namespace
}  // namespace config
