// Conversions of setting values (JSON values; environment values are always text) to the types
// the getters return. Each gives the type's zero value when the value cannot be converted.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::config {

using Value = nlohmann::json;

// "1", "t", "T", "TRUE", "true", "True" give true; "0", "f", "F", "FALSE", "false", "False" give
// false; any other text nullopt.
std::optional<bool> ParseBool(std::string_view text);

// An optionally signed run of decimal digits that fits in 64 bits; nullopt otherwise.
std::optional<int64_t> ParseDecimal(std::string_view text);

// Text: strings as they are, flags "true"/"false", numbers in decimal; "" for null, lists, maps.
std::string ToString(const Value& v);
// Flags; numbers are true when not zero; text by ParseBool.
bool ToBool(const Value& v);
// Integers; floating values truncated; flags 1/0; text in decimal.
int64_t ToInt64(const Value& v);
// Like ToInt64, but negative values give 0.
uint64_t ToUint64(const Value& v);
// Numbers; flags 1/0; text as a decimal floating-point number.
double ToFloat64(const Value& v);
// Numbers are nanoseconds; text with a unit letter by ParseDuration, bare numbers as nanoseconds.
std::chrono::nanoseconds ToDuration(const Value& v);
// Numbers are seconds since 1970-01-01 UTC; text in RFC 3339 form or a date "YYYY-MM-DD" (UTC).
// Anything else gives the epoch.
std::chrono::system_clock::time_point ToTime(const Value& v);
// Lists element by element (ToString); text split at white space.
std::vector<std::string> ToStringSlice(const Value& v);
// Maps as they are; text holding a JSON object is parsed.
std::map<std::string, Value> ToStringMap(const Value& v);
// ToStringMap with each member converted by ToString.
std::map<std::string, std::string> ToStringMapString(const Value& v);
// ToStringMap with each member as a list: a text becomes a one-element list, lists convert by
// ToStringSlice.
std::map<std::string, std::vector<std::string>> ToStringMapStringSlice(const Value& v);

}  // namespace common::config
