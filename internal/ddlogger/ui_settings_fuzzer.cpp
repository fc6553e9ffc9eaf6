// libFuzzer entry for the remote-assist service's settings document "ui-settings.json" as the
// shipping logger reads its client token from it: any body gives the token or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/ddlogger/client_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto token = ddlogger::ClientTokenFromSettings(body);
  if (!token.ok()) {
    const std::string& text = token.error().message();
    if (text.rfind("json: ", 0) != 0 && text != "datadog client token not found in ui-settings") __builtin_trap();
    return 0;
  }
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || doc.value(ddlogger::kClientTokenMember, nlohmann::json()) != *token) __builtin_trap();
  return 0;
}
