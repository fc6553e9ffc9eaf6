/*
 * Checks session enumeration and the console lookup on the simulated host, whose state is a
 * machine.json in a test directory. Each test writes the file, or leaves it out, and compares what
 * the two functions return. They differ when the file cannot be read: EnumerateSessions returns
 * the error, while ActiveConsoleSessionId falls back on the last good value for the same path.
 * That value is kept in a static for the whole process, so it outlives a single test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "common/config/testenv.h"
#include "platform/sessions.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

class SimulatedSessions : public ::testing::Test {
 protected:
  void WriteMachine(const std::string& json) { root_.Write("machine.json", json); }

  config::TestDir root_;
  // Points the lookup at root_, which is declared first because its path is needed here.
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
};

TEST_F(SimulatedSessions, FiltersByStateAndReadsTheLockOnlyWhenAsked) {
  WriteMachine(R"({"console_session": 2, "sessions": [
      {"id": 0, "state": "disconnected"},
      {"id": 2, "state": "active", "lock": "unlocked", "winlogon": true, "station": "Console"},
      {"id": 3, "state": "active", "lock": "locked"},
      {"id": 4, "state": "active", "lock": "unknown"},
      {"id": 5, "state": "active", "lock": "unreadable"},
      {"id": 6, "state": "disconnected", "lock": "unlocked"}]})");

  // Keeps only active sessions and asks for their lock state.
  auto active = EnumerateSessions({{ConnectState::kActive}, true});
  ASSERT_TRUE(active.ok()) << active.error().message();
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const auto& s : *active) got.emplace_back(s.id, s.lock_state);
  // Sessions 0 and 6 are disconnected and drop out. Session 5 is "unreadable", which counts as
  // locked.
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{
                     {2, kSessionUnlocked}, {3, kSessionLocked}, {4, kSessionLockUnknown}, {5, kSessionLocked}}));
  EXPECT_EQ((*active)[0].station, "Console");

  // An empty state list keeps every session, and the lock state is not requested.
  auto all = EnumerateSessions({});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ((*all)[5].state, ConnectState::kDisconnected);
  // Index 1 is session 2, which the file calls "unlocked"; without extended_info the default,
  // locked, remains.
  EXPECT_EQ((*all)[1].lock_state, kSessionLocked) << "lock state read without being asked for";
  EXPECT_EQ(ActiveConsoleSessionId(), 2u);
}

TEST_F(SimulatedSessions, IsReadAfreshAtEveryQuery) {
  WriteMachine(R"({"console_session": 1, "sessions": [{"id": 1, "state": "active"}]})");
  EXPECT_EQ(ActiveConsoleSessionId(), 1u);
  EXPECT_EQ(EnumerateSessions({})->size(), 1u);
  // This file is readable and merely names no console session, so the answer is "none" and not the
  // remembered 1.
  WriteMachine(R"({"sessions": []})");
  EXPECT_EQ(ActiveConsoleSessionId(), kNoConsoleSession);
  EXPECT_TRUE(EnumerateSessions({})->empty());
}

TEST_F(SimulatedSessions, UnreadableMachineFailsTheEnumeration) {
  // No machine.json has been written yet.
  auto missing = EnumerateSessions({});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + root_.Path("machine.json") + ": no such file or directory");
  // A console remembered under another path does not count, and this path has had no good read.
  EXPECT_EQ(ActiveConsoleSessionId(), kNoConsoleSession);

  // In turn: no JSON at all, an unknown state, a negative id and an unknown lock word.
  for (const char* bad : {"not json", R"({"sessions": [{"id": 1, "state": "sleeping"}]})",
                          R"({"sessions": [{"id": -1, "state": "active"}]})",
                          R"({"sessions": [{"id": 1, "state": "active", "lock": "half"}]})"}) {
    WriteMachine(bad);
    auto result = EnumerateSessions({});
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_TRUE(result.error().message().starts_with(root_.Path("machine.json") + ": ")) << result.error().message();
  }
}

// A writer that rewrites the file in place is caught half-way: the read is tried again and sees
// the finished file.
TEST_F(SimulatedSessions, AHalfWrittenFileIsReadAgain) {
  const std::string full = R"({"console_session": 3, "sessions": [{"id": 3, "state": "active", "lock": "unlocked"}]})";
  std::ofstream out(root_.Path("machine.json"), std::ios::trunc | std::ios::binary);
  // Flushed so that readers see the first half, which does not parse as JSON.
  out << full.substr(0, full.size() / 2) << std::flush;
  auto console = std::async(std::launch::async, [] { return ActiveConsoleSessionId(); });
  auto sessions = std::async(std::launch::async, [] { return EnumerateSessions({}); });
  // Gives both readers time to meet the unfinished file. The test relies on their retries lasting
  // longer than this pause; a reader that starts late just sees the finished file.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The stream was kept open, so the second half lands right behind the first.
  out << full.substr(full.size() / 2) << std::flush;
  EXPECT_EQ(console.get(), 3u);
  auto got = sessions.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, 3u);
}

TEST_F(SimulatedSessions, AFileThatStaysUnreadableKeepsTheLastConsoleAndFailsTheEnumeration) {
  WriteMachine(R"({"console_session": 5, "sessions": [{"id": 5, "state": "active"}]})");
  EXPECT_EQ(ActiveConsoleSessionId(), 5u);
  // Cut off in the middle of a key: the 6 is already in the text, but the file does not parse, so
  // the console stays 5.
  WriteMachine(R"({"console_session": 6, "sess)");
  EXPECT_EQ(ActiveConsoleSessionId(), 5u) << "an unreadable file was taken for a console change";
  auto sessions = EnumerateSessions({});
  ASSERT_FALSE(sessions.ok());
  EXPECT_TRUE(sessions.error().message().starts_with(root_.Path("machine.json") + ": ")) << sessions.error().message();
  // The first readable file replaces the remembered console, even though its session list is
  // empty.
  WriteMachine(R"({"console_session": 6, "sessions": []})");
  EXPECT_EQ(ActiveConsoleSessionId(), 6u);
}

}  // namespace
}  // namespace platform
