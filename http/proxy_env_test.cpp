#include "http/proxy_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/config/testenv.h"

namespace httpclient {
namespace {

using common::config::ScopedEnv;

constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> set;
  const char* scheme;
  const char* proxy;
  const char* no_proxy;
};

TEST(ProxyFromEnvironment, ChoosesTheVariablesAsLibcurlDoes) {
  const Case cases[] = {
      {"nothing set", {}, "https", "", ""},
      {"the scheme's own", {{"https_proxy", "http://s:1"}, {"all_proxy", "http://a:1"}}, "https", "http://s:1", ""},
      {"upper case for https", {{"HTTPS_PROXY", "http://S:1"}}, "https", "http://S:1", ""},
      {"lower case first", {{"https_proxy", "http://s:1"}, {"HTTPS_PROXY", "http://S:1"}}, "https", "http://s:1", ""},
      {"upper case ignored for http",
       {{"HTTP_PROXY", "http://H:1"}, {"all_proxy", "http://a:1"}},
       "http",
       "http://a:1",
       ""},
      {"lower case for http", {{"http_proxy", "http://h:1"}}, "HTTP", "http://h:1", ""},
      {"all_proxy last", {{"ALL_PROXY", "http://A:1"}}, "https", "http://A:1", ""},
      {"a set empty value stops the search", {{"https_proxy", ""}, {"all_proxy", "http://a:1"}}, "https", "", ""},
      {"no_proxy first", {{"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}}, "https", "", "a.example"},
      {"NO_PROXY", {{"NO_PROXY", "*"}}, "http", "", "*"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : kNames) env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.set) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const ProxySettings got = ProxyFromEnvironment(c.scheme);
    EXPECT_EQ(got.proxy, c.proxy) << c.what;
    EXPECT_EQ(got.no_proxy, c.no_proxy) << c.what;
    while (!env.empty()) env.pop_back();  // restored in the reverse order of setting
  }
}

}  // namespace
}  // namespace httpclient
