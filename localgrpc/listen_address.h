// The "<host>:<port>" text of the listener's address.
#pragma once

#include <optional>
#include <string>

namespace localgrpc {

struct ListenAddress {
  std::string host;
  int port = 0;
};

// The host and the port of `address` when its port is decimal, 0 to 65535; the host is not looked
// at here. nullopt for any other text.
std::optional<ListenAddress> SplitListenAddress(const std::string& address);

}  // namespace localgrpc
