#include "http/proxy_env.h"

#include <cctype>
#include <initializer_list>

#include "internal/platform/environment.h"

namespace httpclient {
namespace {

// The value of the first variable of `names` that is set.
std::string FirstSet(std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    if (auto value = platform::GetEnv(name)) return *value;
  }
  return {};
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

ProxySettings ProxyFromEnvironment(std::string_view scheme) {
  std::string lower(scheme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string name = lower + "_proxy";
  ProxySettings settings;
  settings.proxy = lower == "http" ? FirstSet({name, "all_proxy", "ALL_PROXY"})
                                   : FirstSet({name, Upper(name), "all_proxy", "ALL_PROXY"});
  settings.no_proxy = FirstSet({"no_proxy", "NO_PROXY"});
  return settings;
}

}  // namespace httpclient
