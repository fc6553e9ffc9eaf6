#include "common/base/gojson.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(MarshalJSON, CompactSortedAndHtmlEscaped) {
  nlohmann::json v = {{"b", "<a&b>"}, {"a", 1}, {"c", {{"z", true}, {"y", nullptr}}}, {"d", {1.5, "x"}}};
  EXPECT_EQ(MarshalJSON(v), R"({"a":1,"b":"\u003ca\u0026b\u003e","c":{"y":null,"z":true},"d":[1.5,"x"]})");
}

TEST(MarshalJSON, StringEscapes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"q\"\\", R"("q\"\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // Runs of plain text between escapes, kept whole and in order.
      {"run one<two>three&four\x7f\nfive caf\xC3\xA9 six\xFFseven",
       "\"run one\\u003ctwo\\u003ethree\\u0026four\x7f\\nfive caf\xC3\xA9 six\\ufffdseven\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace base
