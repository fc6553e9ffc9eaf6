#include "platform/posix/file_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using Wake = FileChanges::Wake;

}  // namespace

void PrintTo(FileChanges::Wake wake, std::ostream* out) {
  const char* names[] = {"kChanged", "kRecheck", "kStopped"};
  *out << names[static_cast<int>(wake)];
}

namespace {

// A wait ends with kRecheck after this when no change is reported: a change that should have been
// reported and was not fails the test quickly instead of being picked up by a re-check.
constexpr FileChanges::Intervals kShortWaits{milliseconds{400}, milliseconds{10}};

void Write(const std::filesystem::path& file, const std::string& text, std::ios::openmode mode) {
  std::ofstream(file, mode | std::ios::binary) << text << std::flush;
}

class FileChangesTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return root_.path() / "session-events"; }

  config::TestDir root_;
};

struct Change {
  const char* name;
  bool file_there_before;
  std::function<void(const std::filesystem::path& file)> make;
};

TEST_F(FileChangesTest, ReportsEachWayTheFileCanChange) {
  const Change changes[] = {
      {"append", true, [](const auto& file) { Write(file, "689 1 2\n", std::ios::app); }},
      {"truncate", true, [](const auto& file) { Write(file, "", std::ios::trunc); }},
      {"rewrite in place", true,
       [](const auto& file) { Write(file, "689 1 3\n", std::ios::in | std::ios::out); }},
      {"rename another file over it", true,
       [](const auto& file) {
         Write(file.string() + ".new", "689 1 2\n", std::ios::trunc);
         std::filesystem::rename(file.string() + ".new", file);
       }},
      {"delete and create anew", true,
       [](const auto& file) {
         std::filesystem::remove(file);
         Write(file, "17\n", std::ios::trunc);
       }},
      {"created where there was none", false, [](const auto& file) { Write(file, "17\n", std::ios::trunc); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::filesystem::remove(File());
    if (change.file_there_before) Write(File(), "17\n689 1 1\n", std::ios::trunc);
    FileChanges watch(File().string(), kShortWaits);
    ASSERT_TRUE(watch.watching());
    change.make(File());
    EXPECT_EQ(watch.Wait({}), Wake::kChanged);
    // Reported once: the next wait sees no change until there is another.
    EXPECT_EQ(watch.Wait({}), Wake::kRecheck);
    Write(File(), "17\n", std::ios::app);
    EXPECT_EQ(watch.Wait({}), Wake::kChanged);
  }
}

TEST_F(FileChangesTest, IgnoresTheOtherFilesOfTheFolder) {
  Write(File(), "17\n", std::ios::trunc);
  FileChanges watch(File().string(), kShortWaits);
  Write(root_.path() / "machine.json", "{}", std::ios::trunc);
  Write(root_.path() / "session-events.new", "17\n", std::ios::trunc);
  std::filesystem::rename(root_.path() / "session-events.new", root_.path() / "session-events.old");
  root_.Write("C/Windows/Temp/session-events", "17\n");
  std::ifstream(File()) >> std::ws;  // reading it is no change either
  EXPECT_EQ(watch.Wait({}), Wake::kRecheck);
}

// The folder appears only after the watch was made, then goes away and comes back: meanwhile the
// waits poll, and each time the folder is there again, its changes are reported.
TEST_F(FileChangesTest, PollsWhileTheFolderIsMissingAndWatchesItOnceThere) {
  std::filesystem::path folder = root_.path() / "later";
  std::filesystem::path file = folder / "session-events";
  FileChanges watch(file.string(), kShortWaits);
  EXPECT_FALSE(watch.watching());
  EXPECT_EQ(watch.Wait({}), Wake::kRecheck);
  EXPECT_FALSE(watch.watching());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::create_directory(folder);
    EXPECT_EQ(watch.Wait({}), Wake::kRecheck);  // the poll that finds the folder
    ASSERT_TRUE(watch.watching());
    Write(file, "17\n", std::ios::app);
    EXPECT_EQ(watch.Wait({}), Wake::kChanged);

    std::filesystem::remove_all(folder);
    EXPECT_EQ(watch.Wait({}), Wake::kChanged);
    EXPECT_FALSE(watch.watching());
  }
}

TEST_F(FileChangesTest, AStopEndsTheWait) {
  // No interval ends these waits in the test's time: only the stop can.
  FileChanges watch(File().string(), {std::chrono::hours{1}, std::chrono::hours{1}});
  ASSERT_TRUE(watch.watching());

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(watch.Wait(stopped.get_token()), Wake::kStopped);

  std::stop_source stop;
  Wake woken = Wake::kRecheck;
  std::thread waiter([&] { woken = watch.Wait(stop.get_token()); });
  std::this_thread::sleep_for(milliseconds{100});  // most likely asleep in the wait by now
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(woken, Wake::kStopped);
}

}  // namespace
}  // namespace platform
