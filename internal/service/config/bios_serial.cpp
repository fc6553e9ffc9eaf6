#include "internal/service/config/bios_serial.h"

#include <cstring>

#include "internal/platform/utf16.h"
#include "internal/service/system/command.h"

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
  static constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = rest.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return std::string(rest.substr(begin, rest.find_last_not_of(kSpace) - begin + 1));
}

std::string BiosSerialNumber(const std::function<base::Result<std::string>()>& query) {
  auto output = query();
  return output.ok() ? SerialFromOutput(*output) : std::string();
}

}  // namespace config
