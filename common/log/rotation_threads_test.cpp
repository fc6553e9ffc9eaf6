#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/log/new_logger.h"
#include "common/log/test_util.h"

namespace common::logging {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

constexpr int64_t kLimit = 16 * 1024;
constexpr int kBackups = 200;
constexpr int kThreads = 4;
constexpr int kPerThread = 2000;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "unterminated last line";
  return lines;
}

// Loggers of every kind write from several threads across many rotations: every entry must land
// whole, exactly once, in order per thread, and every file must hold what its count allowed.
TEST(RotationThreads, NoEntryIsTornLostOrMisdirected) {
  ScopedEnv no_format("LOG_FORMAT", std::nullopt);
  ScopedEnv no_level("LOG_LEVEL", std::nullopt);
  TempDir dir;
  const std::string path = dir.File("cv_dedaru.log");
  auto file = OpenFile(path, kWriteOnly | kCreate | kAppend, 0666);
  ASSERT_TRUE(file.ok());
  auto log = NewLogger({WithFileSizeRotation(*file, kLimit, kBackups)});

  std::vector<std::shared_ptr<Logger>> loggers = {
      log, log->WithField("kind", "derived"),
      log->WithFields({{"kind", "fields"}, {"pad", std::string(40, 'p')}}), log->Clone()};
  ASSERT_EQ(loggers.size(), static_cast<size_t>(kThreads));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) loggers[t]->Infof("t%d %d", t, i);
      });
    }
  }

  int oldest = 0;
  while (std::filesystem::exists(path + "." + std::to_string(oldest + 1))) ++oldest;
  ASSERT_GT(oldest, 10) << "too few rotations to exercise the switch";
  ASSERT_LT(oldest, kBackups) << "backups were deleted; raise kBackups";

  std::vector<std::vector<std::string>> files;  // oldest first
  for (int i = oldest; i >= 0; --i)
    files.push_back(SplitLines(ReadFile(i == 0 ? path : path + "." + std::to_string(i))));

  std::vector<int> next(kThreads, 0);
  for (size_t f = 0; f < files.size(); ++f) {
    const std::vector<std::string>& lines = files[f];
    size_t first_entry = 0;
    if (f > 0) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "Log rotated.") << "file " << f;
      first_entry = 1;
    }
    int64_t counted = 0;
    for (size_t i = first_entry; i < lines.size(); ++i) {
      nlohmann::json entry = nlohmann::json::parse(lines[i], nullptr, /*allow_exceptions=*/false);
      ASSERT_FALSE(entry.is_discarded()) << "torn line: " << lines[i];
      int t = -1, n = -1;
      ASSERT_EQ(std::sscanf(entry["msg"].get<std::string>().c_str(), "t%d %d", &t, &n), 2);
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_EQ(n, next[t]) << "thread " << t << " out of order or lost";
      next[t] = n + 1;
      // The entry that triggered a rotation opens the new file and is not counted there.
      if (f == 0 || i > first_entry) counted += static_cast<int64_t>(lines[i].size() + 1);
    }
    if (f + 1 < files.size()) {
      ASSERT_GE(files[f + 1].size(), 2u);
      EXPECT_LE(counted, kLimit) << "file " << f;
      EXPECT_GT(counted + static_cast<int64_t>(files[f + 1][1].size() + 1), kLimit) << "file " << f;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

}  // namespace
}  // namespace common::logging
