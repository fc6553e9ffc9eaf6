#include "common/grpc/resolver/static/ipv4.h"

#include "common/base/format.h"

namespace common::staticresolver {

std::string IPV4(const std::vector<std::string>& addrs) {
  std::string joined;
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (i > 0) joined += ',';
    joined += addrs[i];
  }
  return base::Sprintf("%s:///%s", "ipv4", joined);
}

}  // namespace common::staticresolver
