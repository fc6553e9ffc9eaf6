// gRPC targets that name a fixed list of IPv4 addresses. gRPC resolves the "ipv4" scheme itself
// (each comma-separated "host:port" becomes one address, in order), so no resolver is registered.
#pragma once

#include <string>
#include <vector>

namespace common::staticresolver {

// "ipv4:///" followed by `addrs` joined with commas, e.g. "ipv4:///10.0.0.1:443,10.0.0.2:443".
std::string IPV4(const std::vector<std::string>& addrs);

}  // namespace common::staticresolver
