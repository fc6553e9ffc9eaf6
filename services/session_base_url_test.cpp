#include "services/session_base_url.h"

#include <gtest/gtest.h>

namespace services {
namespace {

using nlohmann::json;

TEST(ClaimText, PrintsEachKindOfValue) {
  const json claims = json::parse(R"({"s":"acme","e":"","i":42,"f":1.5,"b":true,"n":null,
                                      "a":["x",1],"o":{"k":"v","a":2}})");
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"s", "acme"}, {"e", ""},         {"i", "42"},    {"f", "1.5"},
      {"b", "true"}, {"n", "<nil>"}, {"missing", "<nil>"}, {"a", "[x 1]"}, {"o", "map[a:2 k:v]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClaimText(claims, c.name), c.text) << c.name;
}

TEST(IsDNSLabel, AcceptsOnlyHostLabels) {
  for (const char* ok : {"acme", "a", "Acme-01", "0", "x-y-z", "a23456789012345678901234567890123456789012345678901234567890123"}) {
    EXPECT_TRUE(IsDNSLabel(ok)) << ok;
  }
  for (const char* bad : {"", "<nil>", "-acme", "acme-", "a.b", "evil.example/x?", "a b", "a_b", "a@b", "a:1",
                          "a234567890123456789012345678901234567890123456789012345678901234", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_FALSE(IsDNSLabel(bad)) << bad;
  }
}

TEST(SessionBaseURL, RegionThenTenant) {
  const std::string us = "https://ra.example.com/";
  const std::string eu = "https://ra.eu.example.com/";
  struct Case {
    std::string configured, tenant, env, want;
  } cases[] = {
      {us, "<nil>", "<nil>", us},
      {us, "", "", us},
      {us, "<nil>", "prd02", eu},
      {us, "<nil>", "prd", us},
      {us, "<nil>", "PRD02", us},
      {us, "acme", "<nil>", "https://acme.ra.example.com/"},
      // The tenant starts from the configured URL, also in the EU region.
      {us, "acme", "prd02", "https://acme.ra.example.com/"},
      // A tenant that is not one host label is not used.
      {us, "evil.example/x?", "<nil>", us},
      {us, "evil.example/x?", "prd02", eu},
      {us, "a.b", "<nil>", us},
      // A configured URL that is not https:// (or too short) takes no tenant.
      {"http://ra.example.com/", "acme", "<nil>", "http://ra.example.com/"},
      {"https:/", "acme", "<nil>", "https:/"},
      {"", "acme", "<nil>", ""},
      {"https://", "acme", "<nil>", "https://acme."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionBaseURL(c.configured, eu, c.tenant, c.env), c.want)
        << c.configured << " tenant=" << c.tenant << " env=" << c.env;
  }
}

}  // namespace
}  // namespace services
