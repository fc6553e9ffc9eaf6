// libFuzzer entry for the raw SMBIOS table that the firmware hands over: any bytes give a serial or
// none, never a read beyond them, and a serial is valid UTF-8 without white space at its ends.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/service/config/bios_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past the table.
  const std::string table(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> serial = config::SerialFromSmbios(table);
  if (!serial) return 0;
  if (!serial->empty() && (std::isspace(static_cast<unsigned char>(serial->front())) ||
                           std::isspace(static_cast<unsigned char>(serial->back())))) {
    __builtin_trap();
  }
  // The serial goes into JSON log records: it must encode.
  try {
    (void)nlohmann::json(*serial).dump();
  } catch (const nlohmann::json::exception&) {
    __builtin_trap();
  }
  return 0;
}
