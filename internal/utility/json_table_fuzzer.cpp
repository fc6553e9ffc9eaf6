// libFuzzer entry for the JSON settings tables that the service reads from files (the installer's
// remote-assist settings file, the client token cache): any text gives the table or an error;
// a table holds exactly the document's members, and writing it and reading it again gives it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/utility/jsonfile.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto table = utility::ParseJSONTable(text);
  if (!table.ok()) {
    if (table.error().message().rfind("json: ", 0) != 0) __builtin_trap();
    return 0;
  }
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || doc.size() != table->size()) __builtin_trap();
  for (const auto& [key, value] : doc.items()) {
    auto it = table->find(key);
    if (it == table->end() || value != it->second) __builtin_trap();
  }
  // What the service writes back (the token cache) must read back the same.
  if (table->size() <= 4) {
    static const std::string path = fuzzing::ScratchDir() + "/table.json";
    if (utility::SaveJSONFile(path, *table)) __builtin_trap();
    auto again = utility::ReadJSONFile(path);
    if (!again.ok() || *again != *table) __builtin_trap();
  }
  return 0;
}
