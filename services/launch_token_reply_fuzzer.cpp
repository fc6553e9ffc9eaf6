// libFuzzer entry for the remote-assist service's launch-token reply: any body gives a token or a
// "json: ..." error, never a crash; what is not a JSON object (or null) is refused, and an object
// without any member named "token" in some letter case gives the empty token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/launch_token_reply.h"

namespace {

bool HasTokenMember(const nlohmann::json& doc) {
  for (const auto& [key, value] : doc.items()) {
    if (key.size() != 5) continue;
    std::string lower;
    for (char c : key) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "token") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto token = services::DecodeLaunchToken(body);
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!token.ok()) {
    if (token.error().message().rfind("json: ", 0) != 0) __builtin_trap();
    if (!doc.is_discarded() && (doc.is_null() || (doc.is_object() && !HasTokenMember(doc)))) __builtin_trap();
    return 0;
  }
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) __builtin_trap();
  if (!doc.is_null() && !HasTokenMember(doc) && !token->empty()) __builtin_trap();
  return 0;
}
