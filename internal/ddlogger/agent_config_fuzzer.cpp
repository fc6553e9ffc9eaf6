// libFuzzer entry for the device agent's configuration file: any content gives the system key or
// an error, and the key is the document's "systemKey" text exactly.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/ddlogger/agent_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  auto fields = ddlogger::ParseCVAfields(content);
  if (!fields.ok()) {
    if (fields.error().message().rfind("json: ", 0) != 0) __builtin_trap();
    return 0;
  }
  const nlohmann::json doc = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) __builtin_trap();
  const bool has_key = doc.is_object() && doc.contains("systemKey") && doc["systemKey"].is_string();
  if (fields->SystemKey != (has_key ? doc["systemKey"].get<std::string>() : std::string())) __builtin_trap();
  return 0;
}
