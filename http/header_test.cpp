#include <gtest/gtest.h>

#include "http/body.h"
#include "http/header.h"
#include "http/request.h"

namespace httpclient {
namespace {

TEST(Header, LooksUpNamesWithoutRegardToCaseAndKeepsEveryValue) {
  Header h;
  h.Add("Set-Cookie", "a=1");
  h.Add("content-type", "application/json");
  h.Add("SET-COOKIE", "b=2");
  EXPECT_EQ(h.Get("Content-Type"), "application/json");
  EXPECT_EQ(h.Values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.Get("X-Missing"), "");

  h.Set("set-cookie", "c=3");
  EXPECT_EQ(h.Values("Set-Cookie"), (std::vector<std::string>{"c=3"}));
  h.Del("CONTENT-TYPE");
  EXPECT_TRUE(h.Values("Content-Type").empty());
}

TEST(Cookie, ParsesNameAndValueOfSetCookie) {
  struct Case {
    std::string line;
    bool ok;
    Cookie want;
  };
  for (const auto& c : std::vector<Case>{
           {"session=abc123; Path=/; HttpOnly; Secure", true, {"session", "abc123"}},
           {" id = \"quoted\" ; Max-Age=60", true, {"id", "quoted"}},
           {"empty=", true, {"empty", ""}},
           {"novalue; Path=/", false, {}},
           {"=nameless", false, {}},
       }) {
    Cookie got;
    EXPECT_EQ(ParseSetCookie(c.line, got), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.line;
    }
  }
}

TEST(Cookie, AddCookieJoinsPairsAndDropsBytesThatCouldBreakTheHeader) {
  Header h;
  AddCookie(h, {"a", "1"});
  AddCookie(h, {"b", "x;\r\ny\"z"});
  AddCookie(h, {"c", "two words"});
  EXPECT_EQ(h.Get("Cookie"), "a=1; b=xyz; c=\"two words\"");
  EXPECT_EQ(h.Values("Cookie").size(), 1u);
}

TEST(NewRequest, DefaultsToGetAndRejectsBadMethodsAndUrls) {
  auto req = NewRequest("", "https://example.invalid/a?b=c", nullptr);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ((*req)->method, "GET");
  EXPECT_EQ((*req)->url, "https://example.invalid/a?b=c");

  auto bad_method = NewRequest("GE T", "https://example.invalid/", nullptr);
  ASSERT_FALSE(bad_method.ok());
  EXPECT_EQ(bad_method.error().message(), "invalid method \"GE T\"");

  for (const char* url : {"::not a url", "https://exa mple.invalid/", "no-scheme/path"}) {
    auto bad_url = NewRequest("POST", url, nullptr);
    ASSERT_FALSE(bad_url.ok()) << url;
    EXPECT_TRUE(bad_url.error().message().starts_with(std::string("parse \"") + url + "\": "))
        << bad_url.error().message();
  }
}

TEST(BufferedBody, ReadsInPiecesAndFailsAfterClose) {
  BufferedBody body("hello world");
  char buf[5];
  auto n = body.Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hello");
  auto rest = ReadAll(body);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, " world");
  body.Close();
  auto after = body.Read(buf, sizeof buf);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), "http: read on closed response body");
}

}  // namespace
}  // namespace httpclient
