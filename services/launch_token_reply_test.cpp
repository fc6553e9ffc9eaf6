#include "services/launch_token_reply.h"

#include <gtest/gtest.h>

namespace services {
namespace {

TEST(DecodeLaunchToken, FindsTheTokenInAnyLetterCase) {
  struct Case {
    const char* body;
    const char* token;
  } cases[] = {
      {R"({"Token":"lt-1"})", "lt-1"},
      {R"({"token":"lt-2","other":1})", "lt-2"},
      {R"({"TOKEN":"lt-3"})", "lt-3"},
      {R"({"tOkEn":"lt-4","nested":{"Token":"no"}})", "lt-4"},
      {R"({"token":"first","Token":"second"})", "second"},
      {R"({"Token":"kept","token":null})", "kept"},
      {R"({"launchToken":"x","tokens":"y"})", ""},
      {R"({})", ""},
      {"null", ""},
      {R"({"a":[{"Token":"deep"}]})", ""},
  };
  for (const auto& c : cases) {
    auto token = DecodeLaunchToken(c.body);
    ASSERT_TRUE(token.ok()) << c.body << ": " << token.error().message();
    EXPECT_EQ(*token, c.token) << c.body;
  }
}

TEST(DecodeLaunchToken, RejectsOtherShapes) {
  struct Case {
    const char* body;
    const char* error;  // start of the error text
  } cases[] = {
      {"", "json: "},
      {"not json", "json: "},
      {R"({"Token":"x")", "json: "},
      {R"(["Token"])", "json: cannot unmarshal array into an object"},
      {R"("lt-1")", "json: cannot unmarshal string into an object"},
      {R"({"Token":5})", R"(json: cannot unmarshal number into string member "Token")"},
      {R"({"token":{"v":"x"}})", R"(json: cannot unmarshal object into string member "token")"},
      {R"({"TOKEN":["x"]})", R"(json: cannot unmarshal array into string member "TOKEN")"},
      {R"({"Token":"x","expires":-1e400})", "json: number overflow parsing '-1e400'"},
  };
  for (const auto& c : cases) {
    auto token = DecodeLaunchToken(c.body);
    ASSERT_FALSE(token.ok()) << c.body;
    EXPECT_TRUE(token.error().message().starts_with(c.error)) << c.body << ": " << token.error().message();
  }
}

}  // namespace
}  // namespace services
