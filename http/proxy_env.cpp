#include "http/proxy_env.h"

#include <initializer_list>

#include "common/base/ascii.h"
#include "common/environment/environment.h"

namespace httpclient {
namespace {

// The value of the first variable of `names` that is set.
std::string FirstSet(std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    if (auto value = environment::GetEnv(name)) return *value;
  }
  return {};
}

}  // namespace

ProxySettings ProxyFromEnvironment(std::string_view scheme) {
  const std::string lower = base::AsciiLower(scheme);
  const std::string name = lower + "_proxy";
  ProxySettings settings;
  settings.proxy = lower == "http" ? FirstSet({name, "all_proxy", "ALL_PROXY"})
                                   : FirstSet({name, base::AsciiUpper(name), "all_proxy", "ALL_PROXY"});
  settings.no_proxy = FirstSet({"no_proxy", "NO_PROXY"});
  return settings;
}

}  // namespace httpclient
