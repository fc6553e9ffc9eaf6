#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/base/format.h"
#include "common/log/file_logger.h"
#include "common/log/file_ops.h"
#include "common/log/new_logger.h"
#include "common/log/test_util.h"

namespace common::logging {
namespace {

using testing::MessageFormatter;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedFileOps;
using testing::TempDir;
using testing::WriteFile;

constexpr char kMarker[] = "Log rotated.\n";

class RotationTest : public ::testing::Test {
 protected:
  // A file logger on the log file, opened for appending like the service's log. With
  // `exact_bytes`, each entry is its message and a line end, so the counts are known exactly.
  std::shared_ptr<Logger> Open(int64_t max_size, int backups, bool exact_bytes = true) {
    auto file = OpenFile(path_, kWriteOnly | kCreate | kAppend, 0666);
    EXPECT_TRUE(file.ok());
    std::vector<std::shared_ptr<const LoggerOption>> options{
        WithFileSizeRotation(*file, max_size, backups)};
    if (exact_bytes) {
      options.push_back(newFuncLoggerOption(
          [](LoggerOptions& o) { o.formatter = std::make_shared<MessageFormatter>(); }));
    }
    return NewLogger(options);
  }

  std::string Slot(int i) const { return i == 0 ? path_ : path_ + "." + std::to_string(i); }
  bool Exists(int i) const { return std::filesystem::exists(Slot(i)); }
  std::string Read(int i) const { return ReadFile(Slot(i)); }

  ScopedEnv no_format_{"LOG_FORMAT", std::nullopt};
  ScopedEnv no_level_{"LOG_LEVEL", std::nullopt};
  ScopedFileOps restore_ops_;
  TempDir dir_;
  std::string path_ = dir_.File("cv_dedaru.log");
};

TEST_F(RotationTest, ContinuedFileRotatesOnTheFirstEntryPastTheLimit) {
  WriteFile(path_, std::string(4'999'990, 'x'));
  auto log = Open(5'000'000, 9, /*exact_bytes=*/false);
  log->Info("first");
  EXPECT_EQ(std::filesystem::file_size(Slot(1)), 4'999'990u);
  std::string current = Read(0);
  ASSERT_EQ(current.rfind(kMarker, 0), 0u) << current;
  nlohmann::json entry = nlohmann::json::parse(current.substr(sizeof kMarker - 1));
  EXPECT_EQ(entry["msg"], "first");
  EXPECT_FALSE(Exists(2));
}

TEST_F(RotationTest, ReachingTheLimitExactlyDoesNotRotateTheNextEntryDoes) {
  WriteFile(path_, std::string(4'999'990, 'x'));
  auto log = Open(5'000'000, 9);
  log->Info("012345678");  // 10 bytes: the count is now exactly the limit
  EXPECT_FALSE(Exists(1));
  EXPECT_EQ(std::filesystem::file_size(path_), 5'000'000u);
  log->Info("next");
  EXPECT_EQ(std::filesystem::file_size(Slot(1)), 5'000'000u);
  EXPECT_EQ(Read(0), std::string(kMarker) + "next\n");
}

TEST_F(RotationTest, NineBackupsShiftByOneSlot) {
  WriteFile(path_, "current");
  for (int i = 1; i <= 9; ++i) WriteFile(Slot(i), "backup " + std::to_string(i));
  auto log = Open(5, 9);  // the 7 bytes already there count
  log->Info("trigger");
  EXPECT_EQ(Read(0), std::string(kMarker) + "trigger\n");
  EXPECT_EQ(Read(1), "current");
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(Read(i), "backup " + std::to_string(i - 1)) << i;
  EXPECT_FALSE(Exists(10));
}

TEST_F(RotationTest, MissingSlotLeavesAGapThatLaterRotationsClose) {
  WriteFile(path_, "current");
  WriteFile(Slot(2), "two");
  auto log = Open(5, 3);
  log->Info("a");
  EXPECT_EQ(Read(1), "current");
  EXPECT_FALSE(Exists(2));
  EXPECT_EQ(Read(3), "two");
  log->Info("0123456789");
  EXPECT_EQ(Read(1), std::string(kMarker) + "a\n");
  EXPECT_EQ(Read(2), "current");
  EXPECT_FALSE(Exists(3));
}

TEST_F(RotationTest, BackupCountOfZeroOrLessKeepsOne) {
  for (int backups : {0, -2}) {
    WriteFile(path_, "current");
    WriteFile(Slot(1), "old");
    WriteFile(Slot(2), "untouched");
    auto log = Open(5, backups);
    log->Info("entry");
    EXPECT_EQ(Read(0), std::string(kMarker) + "entry\n") << backups;
    EXPECT_EQ(Read(1), "current") << backups;
    EXPECT_EQ(Read(2), "untouched") << backups;
  }
}

TEST_F(RotationTest, ManyRotationsKeepAtMostTheConfiguredBackups) {
  auto log = Open(10, 3);
  for (int i = 0; i < 50; ++i) log->Info("entry ", i);  // 8 or 9 bytes each: every odd one rotates
  EXPECT_EQ(Read(0), std::string(kMarker) + "entry 49\n");
  EXPECT_EQ(Read(1), std::string(kMarker) + "entry 47\nentry 48\n");
  EXPECT_EQ(Read(3), std::string(kMarker) + "entry 43\nentry 44\n");
  EXPECT_FALSE(Exists(4));
}

TEST_F(RotationTest, FailedRenameAndRemoveArePrintedAndSkipped) {
  for (int i = 0; i <= 3; ++i) WriteFile(Slot(i), "b" + std::to_string(i));
  RotationFileOps().rename = [this](const std::string& from,
                                    const std::string& to) -> base::Status {
    if (from == Slot(1)) return base::Errorf("rename %s %s: injected", from, to);
    return RenameFile(from, to);
  };
  RotationFileOps().remove = [](const std::string& path) -> base::Status {
    return base::Errorf("remove %s: injected", path);
  };
  auto log = Open(1, 3);
  ::testing::internal::CaptureStderr();
  log->Info("entry");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to remove rotated log: remove " + Slot(3) + ": injected\n" +
                     "Failed to rename rotated log: rename " + Slot(1) + " " + Slot(2) +
                     ": injected\n");
  EXPECT_EQ(Read(3), "b2");
  EXPECT_FALSE(Exists(2));
  EXPECT_EQ(Read(1), "b0");
  EXPECT_EQ(Read(0), std::string(kMarker) + "entry\n");
}

TEST_F(RotationTest, FailedReopenDoesNotShiftAgainAndRecoversLater) {
  int renames = 0;
  bool fail_open = true;
  RotationFileOps().rename = [&](const std::string& from, const std::string& to) {
    ++renames;
    return RenameFile(from, to);
  };
  RotationFileOps().open_log = [&](const std::string& path) {
    if (fail_open)
      return base::Result<std::shared_ptr<File>>(base::Errorf("open %s: injected", path));
    return OpenLogFile(path);
  };
  // A rotation renames the file to its waiting name and on to slot 1, and shifts each backup.
  auto log = Open(10, 3);
  log->Info("abc");
  ::testing::internal::CaptureStderr();
  log->Info("0123456789");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to fire hook: log rotation tracking failed to open new log file: open " +
                     path_ + ": injected\nFailed to write to log, write " + path_ +
                     ": file already closed\n");
  EXPECT_EQ(renames, 2);
  EXPECT_EQ(Read(1), "abc\n");

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) log->WithField("k", i)->Info("0123456789");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to open new log file"), std::string::npos);
  EXPECT_EQ(renames, 2);
  EXPECT_FALSE(Exists(0));
  EXPECT_FALSE(Exists(2));

  fail_open = false;
  log->Info("back");
  EXPECT_EQ(Read(0), std::string(kMarker) + "back\n");
  EXPECT_EQ(renames, 2);
  log->Info("0123");
  log->Info("0123456789");
  EXPECT_EQ(renames, 5);
  EXPECT_EQ(Read(0), std::string(kMarker) + "0123456789\n");
  EXPECT_EQ(Read(1), std::string(kMarker) + "back\n0123\n");
  EXPECT_EQ(Read(2), "abc\n");
}

// A scanner, an indexer or a log viewer holding the current file open makes its rename fail; the
// entries go on in it, and the backups are neither shifted nor deleted, however often that repeats.
TEST_F(RotationTest, ACurrentFileThatCannotBeMovedKeepsItsEntriesAndTheBackups) {
  for (int i = 1; i <= 3; ++i) WriteFile(Slot(i), "backup " + std::to_string(i));
  RotationFileOps().rename = [this](const std::string& from, const std::string& to) -> base::Status {
    if (from == path_) return base::Errorf("rename %s %s: injected", from, to);
    return RenameFile(from, to);
  };
  auto log = Open(10, 3);
  log->Info("abc");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) log->Info("0123456789");
  const std::string failure = "Failed to rename rotated log: rename " + path_ + " " + path_ + ".rotating: injected\n";
  std::string expected_err, expected_current = "abc\n";
  for (int i = 0; i < 5; ++i) {
    expected_err += failure;
    expected_current += std::string(kMarker) + "0123456789\n";
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected_err);
  EXPECT_EQ(Read(0), expected_current);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Read(i), "backup " + std::to_string(i)) << i;
  EXPECT_FALSE(Exists(4));

  // Once the file can be moved again, the rotation shifts as usual.
  RotationFileOps().rename = RenameFile;
  log->Info("0123456789");
  EXPECT_EQ(Read(1), expected_current);
  EXPECT_EQ(Read(2), "backup 1");
  EXPECT_EQ(Read(3), "backup 2");
}

TEST_F(RotationTest, WhenTheMovedFileCannotTakeSlotOneItGoesBackUnderItsName) {
  WriteFile(Slot(1), "backup 1");
  RotationFileOps().rename = [this](const std::string& from, const std::string& to) -> base::Status {
    if (to == Slot(1) && from == path_ + ".rotating") return base::Errorf("rename %s %s: injected", from, to);
    return RenameFile(from, to);
  };
  auto log = Open(10, 3);
  log->Info("abc");
  ::testing::internal::CaptureStderr();
  log->Info("0123456789");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to rename rotated log: rename " + path_ + ".rotating " + Slot(1) + ": injected\n");
  EXPECT_EQ(Read(0), std::string("abc\n") + kMarker + "0123456789\n");
  EXPECT_EQ(Read(2), "backup 1");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".rotating"));
}

// Moved away rather than deleted: Windows may keep the name of a deleted file that is still open
// until the last handle goes, which the logger's own handle prevents. On POSIX hosts the
// end-to-end tests delete the file.
TEST_F(RotationTest, ALogFileMovedAwayIsMadeAgainByTheFirstEntryAfterTheCheckInterval) {
  const std::string away = path_ + ".away";
  auto now = std::chrono::steady_clock::now();
  RotationFileOps().now = [&] { return now; };
  auto log = Open(15, 3);
  log->Info("before");
  std::filesystem::rename(path_, away);
  now += kLogFileCheckInterval / 2;
  log->Info("within");
  now += kLogFileCheckInterval;
  log->Info("after");
  EXPECT_EQ(ReadFile(away), "before\nwithin\n");
  EXPECT_EQ(Read(0), "after\n");
  // The new file counts from its first entry: 6 + 11 bytes pass the limit.
  log->Info("0123456789");
  EXPECT_EQ(Read(1), "after\n");
  EXPECT_EQ(Read(0), std::string(kMarker) + "0123456789\n");
}

TEST_F(RotationTest, WhileAMovedLogFileCannotBeMadeAgainEntriesGoToTheOldOne) {
  const std::string away = path_ + ".away";
  auto now = std::chrono::steady_clock::now();
  RotationFileOps().now = [&] { return now += kLogFileCheckInterval; };
  auto log = Open(100, 3);
  bool fail_open = true;
  RotationFileOps().open_log = [&](const std::string& path) {
    if (fail_open) return base::Result<std::shared_ptr<File>>(base::Errorf("open %s: injected", path));
    return OpenLogFile(path);
  };
  std::filesystem::rename(path_, away);
  ::testing::internal::CaptureStderr();
  log->Info("kept");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to fire hook: log file gone, could not be made again: open " + path_ + ": injected\n");
  EXPECT_EQ(ReadFile(away), "kept\n");
  EXPECT_FALSE(Exists(0));
  fail_open = false;
  log->Info("found");
  EXPECT_EQ(Read(0), "found\n");
  EXPECT_EQ(ReadFile(away), "kept\n");
}

TEST_F(RotationTest, UnrenderableEntryIsReportedAndNotCounted) {
  auto log = Open(10, 3);
  ::testing::internal::CaptureStderr();
  log->Info("unrenderable");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to fire hook: log rotation tracking failed to get log bytes: cannot render "
            "this entry\n"
            "Failed to obtain reader, cannot render this entry\n");
  log->Info("012345678");
  EXPECT_FALSE(Exists(1));
  log->Info("x");
  EXPECT_EQ(Read(1), "012345678\n");
}

TEST_F(RotationTest, EntriesBelowTheLevelAreNeitherWrittenNorCounted) {
  ScopedEnv level("LOG_LEVEL", "Warn");
  auto log = Open(10, 3);
  for (int i = 0; i < 3; ++i) log->Info("0123456789");
  EXPECT_EQ(Read(0), "");
  log->Warn("012345678");
  EXPECT_FALSE(Exists(1));
  log->Error("x");
  EXPECT_EQ(Read(1), "012345678\n");
  EXPECT_EQ(Read(0), std::string(kMarker) + "x\n");
}

TEST_F(RotationTest, DerivedLoggersAndClonesFollowTheRotation) {
  auto log = Open(10, 5);
  auto derived = log->WithField("k", "v");
  auto clone = log->Clone();
  derived->Info("01234");
  clone->Info("abcd");  // 11 bytes counted by the original's hook: rotates
  EXPECT_EQ(Read(1), "01234\n");
  log->Info("x");
  derived->Info("y");
  clone->Info("z");
  EXPECT_EQ(Read(0), std::string(kMarker) + "abcd\nx\ny\nz\n");

  log.reset();
  derived->Info("0123456789");
  EXPECT_EQ(Read(2), "01234\n");
  EXPECT_EQ(Read(0), std::string(kMarker) + "0123456789\n");
}

}  // namespace
}  // namespace common::logging
