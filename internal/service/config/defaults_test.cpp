#include "internal/service/config/defaults.h"

#include <gtest/gtest.h>

#include "common/base/format.h"
#include "common/config/testenv.h"

namespace config {
namespace {

using common::config::ScopedEnv;

// The override of the US-region base URL is taken only in the form of a base URL; any other
// value is reported and leaves the built-in URL in use, for the settings file's default too.
TEST(USBaseURL, TheOverrideIsTakenOnlyInTheFormOfABaseURL) {
  const std::string builtin = DEDARU_US_BASE_URL_DEFAULT;
  struct Case {
    std::optional<std::string> value;
    bool taken;
    bool reported;
  } cases[] = {
      {std::nullopt, false, false},
      {"", false, false},
      {"https://127.0.0.1:8443/", true, false},
      {"https://relay.example.invalid/remote-assist/", true, false},
      {"http://relay.example.invalid/", false, true},
      {"https://relay.example.invalid", false, true},
      {"relay.example.invalid/", false, true},
      {"https:///", false, true},
      {"https://relay.example.invalid/?a=1/", false, true},
      {"https://relay.example.invalid/#x/", false, true},
      {"https://relay example.invalid/", false, true},
      {"https://relay.example.invalid/\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    ScopedEnv env("DEDARU_US_BASE_URL", c.value);
    const std::string want = c.taken ? *c.value : builtin;
    EXPECT_EQ(USBaseURL(), want);
    EXPECT_EQ(remoteAssistDefaults().at("remoteAssistApiUrl"), want);
    base::Status err = CheckUSBaseURLOverride();
    ASSERT_EQ(err.has_value(), c.reported);
    if (c.reported) {
      EXPECT_EQ(err->message(), "DEDARU_US_BASE_URL " + base::Quote(*c.value) +
                                    " is not an absolute https:// URL ending in \"/\"; using the "
                                    "built-in " +
                                    builtin);
    }
  }
}

}  // namespace
}  // namespace config
