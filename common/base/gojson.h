// JSON text in the form the system's files and log lines use: compact, object members in
// ascending byte order of their names, "<", ">" and "&" (and U+2028, U+2029) written as \u
// escapes, invalid UTF-8 replaced by U+FFFD, numbers in their shortest round-trip form.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// The compact text of `value`, without a line end.
std::string MarshalJSON(const nlohmann::json& value);

// Appends `s` as a JSON string literal (quotes included) to `out`.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace base
