/*
 * Compares the session queries with direct WTS API calls, and the reader of WTSINFOEXW records
 * with both handmade bytes and the system's own answer. The handmade records pin the offsets, the
 * level check and the shortest accepted size without needing any particular session state. The
 * last test feeds real bytes through the same reader and cross-checks the result with a second
 * query. Where the system is asked, expected values are fetched at run time, so no number of
 * sessions is assumed.
 */
#include <windows.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sessions.h"
#include "platform/win/wts_info_ex.h"

namespace platform {
namespace {

TEST(Sessions, ConsoleSessionIsWhatTheSystemSays) {
  EXPECT_EQ(ActiveConsoleSessionId(), ::WTSGetActiveConsoleSessionId());
}

TEST(Sessions, EnumerationMatchesTheWtsApiAndFiltersByState) {
  WTS_SESSION_INFOW* infos = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &infos, &count));
  // Vectors compare element by element, so EnumerateSessions must also keep the order in which the
  // system lists the sessions.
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
  // The state is left out on both sides as 0: this comparison is about which ids pass the filter.
  for (const auto& s : *active) got_active.emplace_back(s.id, 0u);
  EXPECT_EQ(got_active, want_active);
}

// A WTSINFOEXW laid out by hand as documented: DWORD Level; then, aligned to 8, WTSINFOEX_LEVEL1_W
// { ULONG SessionId; WTS_CONNECTSTATE_CLASS SessionState; LONG SessionFlags; WCHAR
// WinStationName[33]; ... }. Every other byte is filled with a pattern that no member equals.
std::vector<unsigned char> InfoExRecord(uint32_t level, uint32_t session_id, uint32_t state, uint32_t flags) {
  std::vector<unsigned char> record(232, 0xA5);  // sizeof(WTSINFOEXW) on 64-bit Windows
  auto put = [&record](size_t offset, uint32_t value) { std::memcpy(record.data() + offset, &value, sizeof value); };
  put(0, level);
  // Bytes 4 to 7 are padding and keep the 0xA5 fill, so a reader that takes the id from offset 4
  // gets 0xA5A5A5A5.
  put(8, session_id);
  put(12, state);
  put(16, flags);
  return record;
}

TEST(WtsInfoEx, ReadsTheMembersAtTheirDocumentedPlaces) {
  for (uint32_t flags : {kSessionLocked, kSessionUnlocked, kSessionLockUnknown}) {
    // Four different bytes in the id make a shifted or byte-swapped read show up.
    auto record = InfoExRecord(1, 0x01020304, WTSDisconnected, flags);
    auto info = ReadWtsInfoEx(record.data(), record.size());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->session_id, 0x01020304u);
    EXPECT_EQ(info->session_state, static_cast<uint32_t>(WTSDisconnected));
    EXPECT_EQ(info->session_flags, flags);
  }
  auto level2 = InfoExRecord(2, 1, WTSActive, kSessionUnlocked);
  EXPECT_FALSE(ReadWtsInfoEx(level2.data(), level2.size()).has_value());
  auto whole = InfoExRecord(1, 1, WTSActive, kSessionUnlocked);
  // SessionFlags takes bytes 16 to 19: a length of 19 cuts off its last byte, and 20 is the
  // shortest record accepted, although the whole structure has 232.
  EXPECT_FALSE(ReadWtsInfoEx(whole.data(), 19).has_value()) << "SessionFlags read past the record";
  EXPECT_TRUE(ReadWtsInfoEx(whole.data(), 20).has_value());
}

// What the system returns for this process's session agrees with the other queries about it.
TEST(WtsInfoEx, AgreesWithTheSystemForTheCurrentSession) {
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, static_cast<WTS_INFO_CLASS>(kWtsSessionInfoEx),
                                     &buffer, &bytes)) {
    // Saved first, for the module lookups below may overwrite the thread's last error.
    DWORD code = ::GetLastError();
    // Wine (8.0) answers this class with a failure and no error code.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
      GTEST_SKIP() << "Wine does not provide WTSSessionInfoEx (error " << code << ")";
    }
    FAIL() << "WTSQuerySessionInformationW(WTSSessionInfoEx): error " << code;
  }
  auto info = ReadWtsInfoEx(buffer, bytes);
  ::WTSFreeMemory(buffer);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->session_id, session);

  WTS_CONNECTSTATE_CLASS* state = nullptr;
  ASSERT_TRUE(::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSConnectState,
                                            reinterpret_cast<LPWSTR*>(&state), &bytes));
  EXPECT_EQ(info->session_state, static_cast<uint32_t>(*state));
  ::WTSFreeMemory(state);
  // Whether the session is locked depends on the machine, so each of the three known values
  // passes.
  EXPECT_TRUE(info->session_flags == kSessionLocked || info->session_flags == kSessionUnlocked ||
              info->session_flags == kSessionLockUnknown)
      << info->session_flags;
}

}  // namespace
}  // namespace platform
