#include "common/config/convert.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/base/format.h"
#include "common/config/duration.h"

namespace common::config {

namespace {

// Drops one leading '+' (from_chars takes only '-'); false when nothing is left or a second sign
// follows.
bool StripPlus(std::string_view& text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  return !text.empty();
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads exactly `n` decimal digits at `s[pos]`, advancing `pos`.
std::optional<int> Digits(std::string_view s, size_t& pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD", optionally followed by "THH:MM:SS[.fraction](Z|±HH:MM)".
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view s) {
  using namespace std::chrono;
  size_t pos = 0;
  auto y = Digits(s, pos, 4);
  if (!y || !Expect(s, pos, '-')) return std::nullopt;
  auto mo = Digits(s, pos, 2);
  if (!mo || !Expect(s, pos, '-')) return std::nullopt;
  auto d = Digits(s, pos, 2);
  if (!d) return std::nullopt;
  year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  sys_days days{date};
  if (pos == s.size()) return time_point_cast<system_clock::duration>(days);

  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
  ++pos;
  auto h = Digits(s, pos, 2);
  if (!h || !Expect(s, pos, ':')) return std::nullopt;
  auto mi = Digits(s, pos, 2);
  if (!mi || !Expect(s, pos, ':')) return std::nullopt;
  auto sec = Digits(s, pos, 2);
  if (!sec || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int64_t scale = 100000000;
    size_t start = pos;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      fraction += nanoseconds((s[pos] - '0') * scale);
      scale /= 10;
    }
    if (pos == start) return std::nullopt;
  }
  minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = Digits(s, pos, 2);
    if (!oh || !Expect(s, pos, ':')) return std::nullopt;
    auto om = Digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = minutes(sign * (*oh * 60 + *om));
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  auto local = days + hours(*h) + minutes(*mi) + seconds(*sec) + fraction;
  return time_point_cast<system_clock::duration>(local - offset);
}

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  if (!StripPlus(text)) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ToString(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Value::value_t::number_float:
      return base::FormatArg::FloatText(v.get<double>());
    default:
      return "";
  }
}

bool ToBool(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case Value::value_t::number_float:
      return v.get<double>() != 0;
    case Value::value_t::string:
      return ParseBool(v.get_ref<const std::string&>()).value_or(false);
    default:
      return false;
  }
}

int64_t ToInt64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
      return v.get<int64_t>();
    case Value::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? static_cast<int64_t>(u)
                 : 0;
    }
    case Value::value_t::number_float: {
      double d = std::trunc(v.get<double>());
      // 2^63 itself is out of range; the check below keeps the cast defined.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
      return static_cast<int64_t>(d);
    }
    case Value::value_t::string:
      return ParseDecimal(v.get_ref<const std::string&>()).value_or(0);
    default:
      return 0;
  }
}

uint64_t ToUint64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (!(d >= 0 && d < 18446744073709551616.0)) return 0;
    return static_cast<uint64_t>(d);
  }
  if (v.is_string()) {
    std::string_view text = v.get_ref<const std::string&>();
    uint64_t value = 0;
    if (!StripPlus(text)) return 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
  }
  int64_t i = ToInt64(v);
  return i < 0 ? 0 : static_cast<uint64_t>(i);
}

double ToFloat64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::string: {
      std::string_view text = v.get_ref<const std::string&>();
      double value = 0;
      if (!StripPlus(text)) return 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) return 0;
      return value;
    }
    default:
      return 0;
  }
}

std::chrono::nanoseconds ToDuration(const Value& v) {
  if (v.is_number()) return std::chrono::nanoseconds(ToInt64(v));
  if (!v.is_string()) return std::chrono::nanoseconds(0);
  const std::string& text = v.get_ref<const std::string&>();
  // A text without any unit letter is a count of nanoseconds.
  bool has_unit = text.find_first_of("nsumh") != std::string::npos ||
                  text.find("\xC2\xB5") != std::string::npos;
  auto parsed = ParseDuration(has_unit ? text : text + "ns");
  return parsed.ok() ? *parsed : std::chrono::nanoseconds(0);
}

std::chrono::system_clock::time_point ToTime(const Value& v) {
  using std::chrono::system_clock;
  if (v.is_number_integer() || v.is_number_unsigned()) {
    return system_clock::time_point(std::chrono::seconds(ToInt64(v)));
  }
  if (v.is_number_float()) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::duration<double>(v.get<double>())));
  }
  if (v.is_string()) {
    if (auto t = ParseTime(v.get_ref<const std::string&>())) return *t;
  }
  return system_clock::time_point();
}

std::vector<std::string> ToStringSlice(const Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& item : v) out.push_back(ToString(item));
  } else if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && IsSpace(text[i])) ++i;
      size_t start = i;
      while (i < text.size() && !IsSpace(text[i])) ++i;
      if (i > start) out.push_back(text.substr(start, i - start));
    }
  }
  return out;
}

std::map<std::string, Value> ToStringMap(const Value& v) {
  std::map<std::string, Value> out;
  if (v.is_string()) {
    Value parsed = Value::parse(v.get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_object()) return ToStringMap(parsed);
  }
  if (v.is_object()) {
    for (const auto& [key, item] : v.items()) out.emplace(key, item);
  }
  return out;
}

std::map<std::string, std::string> ToStringMapString(const Value& v) {
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : ToStringMap(v)) out.emplace(key, ToString(item));
  return out;
}

std::map<std::string, std::vector<std::string>> ToStringMapStringSlice(const Value& v) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [key, item] : ToStringMap(v)) {
    out.emplace(key, item.is_string() ? std::vector<std::string>{item.get<std::string>()}
                                      : ToStringSlice(item));
  }
  return out;
}

}  // namespace common::config
