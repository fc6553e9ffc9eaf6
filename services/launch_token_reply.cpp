#include "services/launch_token_reply.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "common/base/format.h"
#include "internal/utility/filetext.h"

namespace services {

namespace {

constexpr std::string_view kTokenMember = "Token";

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

base::Result<std::string> DecodeLaunchToken(std::string_view body) {
  using Event = nlohmann::json::parse_event_t;
  std::string token;
  std::string member;        // name of the top-level member being read
  bool is_token = false;     // whether that member is the token
  std::optional<base::Error> type_error;
  // Top-level members are seen at depth 1: the key first, then the value (a scalar's "value"
  // event, or the end of an object or array).
  auto on_event = [&](int depth, Event event, nlohmann::json& parsed) {
    if (depth != 1) return true;
    if (event == Event::key) {
      member = parsed.get<std::string>();
      is_token = EqualFold(member, kTokenMember);
    } else if (is_token && (event == Event::value || event == Event::object_end || event == Event::array_end)) {
      if (parsed.is_string()) {
        token = parsed.get<std::string>();
      } else if (!parsed.is_null() && !type_error) {
        type_error = base::Error(
            base::Sprintf("json: cannot unmarshal %s into string member %q", parsed.type_name(), member));
      }
    }
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body, on_event);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number too large for a double (out_of_range).
    return utility::JSONParseError(e);
  }
  if (!doc.is_object() && !doc.is_null()) {
    return base::Error(base::Sprintf("json: cannot unmarshal %s into an object", doc.type_name()));
  }
  if (type_error) return *type_error;
  return token;
}

}  // namespace services
