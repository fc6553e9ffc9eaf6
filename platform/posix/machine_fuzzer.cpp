// libFuzzer entry for the simulated host's machine.json: any text gives the machine or an error; a
// machine holds exactly the sessions the document lists, each with a known state and lock.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/posix/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto machine = platform::ParseMachine(text);
  if (!machine.ok()) return 0;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) __builtin_trap();
  const size_t listed = doc.contains("sessions") ? doc["sessions"].size() : 0;
  if (machine->sessions.size() != listed) __builtin_trap();
  for (const auto& session : machine->sessions) {
    if (static_cast<uint32_t>(session.state) > static_cast<uint32_t>(platform::ConnectState::kInit)) __builtin_trap();
    if (session.lock != "locked" && session.lock != "unlocked" && session.lock != "unknown" &&
        session.lock != "unreadable") {
      __builtin_trap();
    }
  }
  return 0;
}
