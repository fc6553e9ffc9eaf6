#include "internal/service/config/bios_serial.h"

namespace config {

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
