#include "internal/service/config/bios_serial.h"

#include <cstdint>
#include <cstring>

#include "platform/utf16.h"
#include "internal/service/system/command/command.h"

namespace config {
namespace {

// WMIC writes the ANSI code page into a pipe, but UTF-16LE with a byte-order mark where it takes
// the pipe for a file (as Wine's WMIC does); the latter is turned into UTF-8.
std::string Utf8Output(const std::string& raw) {
  if (raw.size() < 2 || raw[0] != '\xFF' || raw[1] != '\xFE') return raw;
  std::u16string wide((raw.size() - 2) / 2, u'\0');
  std::memcpy(wide.data(), raw.data() + 2, wide.size() * sizeof(char16_t));
  return platform::Utf8FromUtf16(wide);
}

// `text` without white space at either end.
std::string Trim(std::string_view text) {
  static constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(kSpace) - begin + 1));
}

}  // namespace

base::Result<std::string> QueryBiosSerial() { return QueryBiosSerialWithin(kWmicLimit); }

base::Result<std::string> QueryBiosSerialWithin(std::chrono::milliseconds limit) {
  winsystem::CommandOutput result = winsystem::RunCommandOutput("wmic", {"bios", "get", "serialnumber"}, limit);
  if (result.error) return *result.error;
  return Utf8Output(result.output);
}

std::string SerialFromOutput(std::string_view output) {
  static constexpr std::string_view kHeader = "SerialNumber";
  size_t first = output.find(kHeader);
  if (first == std::string_view::npos) return {};
  std::string_view rest = output.substr(first + kHeader.size());
  if (rest.find(kHeader) != std::string_view::npos) return {};
  return Trim(rest);
}

std::optional<std::string> SerialFromSmbios(std::string_view table) {
  constexpr size_t kHeader = 8;
  constexpr uint8_t kSystemInformation = 1;
  constexpr uint8_t kEndOfTable = 127;
  constexpr size_t kSerialOffset = 7;
  if (table.size() < kHeader) return std::nullopt;
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(table[4 + i]);
  std::string_view data = table.substr(kHeader, length);

  size_t at = 0;
  while (data.size() - at >= 4) {
    const uint8_t type = static_cast<uint8_t>(data[at]);
    const size_t formatted = static_cast<uint8_t>(data[at + 1]);
    if (formatted < 4 || formatted > data.size() - at) return std::nullopt;
    // The strings follow the formatted part, each ended by a NUL, the set by one more NUL (two
    // NULs at once when there are none).
    const size_t strings = at + formatted;
    const size_t end = data.find(std::string_view("\0\0", 2), strings);
    if (end == std::string_view::npos) return std::nullopt;
    if (type == kSystemInformation && formatted > kSerialOffset) {
      const uint8_t index = static_cast<uint8_t>(data[at + kSerialOffset]);
      std::string_view text;
      size_t start = strings;
      for (uint8_t n = 1; index != 0 && start < end; ++n) {
        size_t stop = data.find('\0', start);
        if (n == index) {
          text = data.substr(start, stop - start);
          break;
        }
        start = stop + 1;
      }
      std::string serial;
      for (char c : text) {  // Latin-1 to UTF-8
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
          serial += c;
        } else {
          serial += static_cast<char>(0xC0 | (byte >> 6));
          serial += static_cast<char>(0x80 | (byte & 0x3F));
        }
      }
      return Trim(serial);
    }
    if (type == kEndOfTable) return std::nullopt;
    at = end + 2;
  }
  return std::nullopt;
}

std::string BiosSerialNumber(const std::function<base::Result<std::string>()>& query,
                             const std::function<base::Result<std::string>()>& smbios) {
  if (auto output = query(); output.ok()) return SerialFromOutput(*output);
  auto table = smbios();
  if (!table.ok()) return {};
  return SerialFromSmbios(*table).value_or("");
}

}  // namespace config
