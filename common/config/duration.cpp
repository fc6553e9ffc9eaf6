#include "common/config/duration.h"

#include <cstdint>
#include <optional>
#include <string>

namespace common::config {

namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// `s` in double quotes; quotes and backslashes escaped, bytes outside printable ASCII as \xNN.
std::string QuoteText(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit name, or nullopt for an unknown unit.
std::optional<uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return 60ull * 1000 * 1000 * 1000;
  if (unit == "h") return 3600ull * 1000 * 1000 * 1000;
  return std::nullopt;
}

// Consumes leading digits of `s` into `value`; false when the number exceeds kLimit.
bool LeadingInt(std::string_view& s, uint64_t& value) {
  value = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (value > kLimit / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (value > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading digits of `s` as a fraction value/scale; digits beyond precision are dropped.
void LeadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  value = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (value > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    value = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const base::Error invalid("time: invalid duration " + QuoteText(text));
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid;

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid;
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, whole)) return invalid;
    bool has_whole = before != s.size();

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, fraction, scale);
      has_fraction = at != s.size();
    }
    if (!has_whole && !has_fraction) return invalid;

    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) return base::Error("time: missing unit in duration " + QuoteText(text));
    std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    std::optional<uint64_t> unit = UnitNanoseconds(unit_name);
    if (!unit) {
      return base::Error("time: unknown unit " + QuoteText(unit_name) + " in duration " +
                         QuoteText(text));
    }

    if (whole > kLimit / *unit) return invalid;
    whole *= *unit;
    if (fraction > 0) {
      whole += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(*unit) / scale));
      if (whole > kLimit) return invalid;
    }
    if (whole > kLimit - total) return invalid;
    total += whole;
  }
  if (negative) {
    // -2^63 is representable; compute it without overflowing int64.
    return std::chrono::nanoseconds(total == kLimit ? INT64_MIN : -static_cast<int64_t>(total));
  }
  if (total > kLimit - 1) return invalid;
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace common::config
