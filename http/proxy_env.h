// The proxy settings of the process environment, read as libcurl reads them but through the
// environment lock, so that a transfer never reads the environment while another thread sets a
// variable.
#pragma once

#include <string>
#include <string_view>

namespace httpclient {

struct ProxySettings {
  std::string proxy;     // the proxy URL; empty for none
  std::string no_proxy;  // the hosts reached without the proxy; empty for none
};

// The proxy for a URL of `scheme` ("http", "https"): "<scheme>_proxy", then "<SCHEME>_PROXY"
// (except for http, whose upper-case name is ignored as it can be set by a CGI request's header),
// then "all_proxy" and "ALL_PROXY"; and "no_proxy", then "NO_PROXY".
ProxySettings ProxyFromEnvironment(std::string_view scheme);

}  // namespace httpclient
