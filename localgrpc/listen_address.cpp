/*
 * Splits at the last colon, so "[::1]:52025" gives the host "[::1]" and the port 52025.
 */
#include "localgrpc/listen_address.h"

namespace localgrpc {

std::optional<ListenAddress> SplitListenAddress(const std::string& address) {
  auto colon = address.rfind(':');
  // The difference counts the colon too, so at most five digits reach stoi, which cannot overflow;
  // "65536" gets past here and fails the range check.
  if (colon == std::string::npos || colon + 1 == address.size() || address.size() - colon > 6 ||
      address.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return std::nullopt;
  }
  int port = std::stoi(address.substr(colon + 1));
  if (port > 65535) return std::nullopt;
  return ListenAddress{address.substr(0, colon), port};
}

}  // namespace localgrpc
