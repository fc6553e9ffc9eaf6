// The time form of log lines: RFC 3339 with up to nine fraction digits, trailing zeros of the
// fraction dropped (the point too when nothing is left), and the zone as "Z" or +hh:mm / -hh:mm.
#pragma once

#include <chrono>
#include <string>

namespace common::logging {

// `t` as seen in a zone `utc_offset` east of UTC, e.g. "2025-06-16T01:36:03.12+02:00".
std::string FormatTimestamp(std::chrono::system_clock::time_point t,
                            std::chrono::seconds utc_offset);

// Appends FormatTimestamp(t, utc_offset) to `out`.
void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t,
                     std::chrono::seconds utc_offset);

// The offset of the machine's local time zone from UTC at `t`.
std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point t);

// LocalUtcOffset(t), asked of the system at most once per second of `t` on each thread (a change
// of the machine's zone setting shows from the next second on).
std::chrono::seconds CachedLocalUtcOffset(std::chrono::system_clock::time_point t);

// `t` in the machine's local time zone.
std::string LocalTimestamp(std::chrono::system_clock::time_point t);

}  // namespace common::logging
