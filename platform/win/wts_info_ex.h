// The extended session information of Terminal Services (class WTSSessionInfoEx of
// WTSQuerySessionInformationW), which the MinGW headers do not declare. Its record, WTSINFOEXW, is
// read at the documented offsets: the level (a DWORD) at 0, then the level-1 record aligned to 8
// (it holds LARGE_INTEGER times further on), whose SessionId, SessionState and SessionFlags are
// its first three 32-bit members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// WTS_INFO_CLASS value of the extended session information.
inline constexpr int kWtsSessionInfoEx = 25;

// Byte offsets in WTSINFOEXW.
inline constexpr size_t kWtsInfoExLevelOffset = 0;
inline constexpr size_t kWtsInfoExSessionIdOffset = 8;
inline constexpr size_t kWtsInfoExSessionStateOffset = 12;
inline constexpr size_t kWtsInfoExSessionFlagsOffset = 16;

// The members of a level-1 WTSINFOEXW that the session enumeration reads.
struct WtsInfoEx {
  uint32_t session_id = 0;
  uint32_t session_state = 0;  // WTS_CONNECTSTATE_CLASS
  uint32_t session_flags = 0;  // the lock state, WTS_SESSIONSTATE_*
};

// Those members from the `bytes` bytes at `buffer`; nullopt when the record is shorter than them
// or not of level 1.
std::optional<WtsInfoEx> ReadWtsInfoEx(const void* buffer, size_t bytes);

}  // namespace platform
