#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include "internal/platform/sessions.h"

namespace platform {
namespace {

TEST(Sessions, ConsoleSessionIsWhatTheSystemSays) {
  EXPECT_EQ(ActiveConsoleSessionId(), ::WTSGetActiveConsoleSessionId());
}

TEST(Sessions, EnumerationMatchesTheWtsApiAndFiltersByState) {
  WTS_SESSION_INFOW* infos = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count));
  std::vector<std::pair<uint32_t, uint32_t>> want_all, want_active;
  for (DWORD i = 0; i < count; ++i) {
    want_all.emplace_back(infos[i].SessionId, static_cast<uint32_t>(infos[i].State));
    if (infos[i].State == WTSActive) want_active.emplace_back(infos[i].SessionId, 0u);
  }
  ::WTSFreeMemory(infos);

  auto all = EnumerateSessions({});
  ASSERT_TRUE(all.ok()) << all.error().message();
  std::vector<std::pair<uint32_t, uint32_t>> got_all;
  for (const auto& s : *all) got_all.emplace_back(s.id, static_cast<uint32_t>(s.state));
  EXPECT_EQ(got_all, want_all);

  auto active = EnumerateSessions({{ConnectState::kActive}, true});
  ASSERT_TRUE(active.ok()) << active.error().message();
  std::vector<std::pair<uint32_t, uint32_t>> got_active;
  for (const auto& s : *active) {
    got_active.emplace_back(s.id, 0u);
    EXPECT_TRUE(s.lock_state == kSessionLocked || s.lock_state == kSessionUnlocked ||
                s.lock_state == kSessionLockUnknown)
        << s.lock_state;
  }
  EXPECT_EQ(got_active, want_active);
}

}  // namespace
}  // namespace platform
