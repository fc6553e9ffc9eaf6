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

// Rotation settings out of their bounds are refused before the log file is opened.
TEST_F(LogSetupTest, RotationSettingsOutOfBoundsAreRefused) {
  struct Case {
    const char* var;
    const char* value;
    const char* want;
  } cases[] = {
      {"LOG_ROTATE_BACKUPS", "101", "invalid rotate_backups: 101 (at most 100)"},
      {"LOG_ROTATE_BACKUPS", "1000000000", "invalid rotate_backups: 1000000000 (at most 100)"},
      {"LOG_ROTATE_BACKUPS", "4294967297", "invalid rotate_backups: 4294967297 (at most 100)"},
      {"LOG_ROTATE_BACKUPS", "-2147483649",
       "invalid rotate_backups: -2147483649 (not a 32-bit integer)"},
      {"LOG_ROTATE_MAX_SIZE_MB", "0", "invalid rotate_max_size_mb: 0 (a number of bytes above 0)"},
      {"LOG_ROTATE_MAX_SIZE_MB", "-5000000",
       "invalid rotate_max_size_mb: -5000000 (a number of bytes above 0)"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.var, c.value);
    auto logger = NewFileLogger();
    ASSERT_FALSE(logger.ok()) << c.var << "=" << c.value;
    EXPECT_EQ(logger.error().message(), c.want);
    EXPECT_FALSE(fs::exists(LogPath())) << c.var << "=" << c.value;
  }
}

// The bounds themselves are accepted: 100 backups, a count of 0 or less (one backup is kept), a
// limit of one byte.
TEST_F(LogSetupTest, RotationSettingsAtTheirBoundsAreAccepted) {
  struct Case {
    const char* backups;
    const char* size;
    int want_backups;
  } cases[] = {{"100", "1", 100}, {"-2147483648", "1", 1}, {"0", "1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.backups) + " backups");
    ScopedEnv backups("LOG_ROTATE_BACKUPS", c.backups);
    ScopedEnv size("LOG_ROTATE_MAX_SIZE_MB", c.size);
    auto logger = NewFileLogger();
    ASSERT_TRUE(logger.ok()) << logger.error().message();
    for (int i = 0; i <= c.want_backups + 1; ++i) (*logger)->Infof("entry %d", i);
    EXPECT_TRUE(fs::exists(LogPath().string() + "." + std::to_string(c.want_backups)));
    EXPECT_FALSE(fs::exists(LogPath().string() + "." + std::to_string(c.want_backups + 1)));
    for (const auto& entry : fs::directory_iterator(LogPath().parent_path())) fs::remove(entry);
  }
}

// A setting beyond the 64-bit range is no integer at all.
TEST_F(LogSetupTest, RotationSettingBeyondSixtyFourBitsPanics) {
  ScopedEnv env("LOG_ROTATE_MAX_SIZE_MB", "9223372036854775808");
  try {
    (void)NewFileLogger();
    FAIL() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "config value: 9223372036854775808 for key: rotate_max_size_mb is not a valid "
                 "integer");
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
