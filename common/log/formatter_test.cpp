#include "common/log/formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/log/timestamp.h"

namespace common::logging {
namespace {

Entry MakeEntry(Level level, std::string message, Fields fields = {}) {
  return Entry{std::chrono::system_clock::now(), level, std::move(message), std::move(fields),
               std::nullopt};
}

TEST(JSONFormatter, SortedMembersEscapingAndLineEnd) {
  Entry e = MakeEntry(Level::kWarning, "a <b> & \"c\"\n",
                      {{"zeta", 1},
                       {"alpha", "x<y"},
                       {"nested", {{"b", true}, {"a", nullptr}}},
                       {"rpc.path", "/p"}});
  base::Result<std::string> line = JSONFormatter().Format(e);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            R"({"alpha":"x\u003cy","level":"warning","msg":"a \u003cb\u003e \u0026 \"c\"\n",)"
            R"("nested":{"a":null,"b":true},"rpc.path":"/p","time":")" +
                LocalTimestamp(e.time) + R"(","zeta":1})" + "\n");
}

TEST(JSONFormatter, ClashingFieldsMoveUnderFieldsPrefix) {
  Entry e = MakeEntry(Level::kInfo, "m",
                      {{"time", "t"}, {"msg", "x"}, {"level", 9}, {"func", "f"}, {"file", "g"}});
  base::Result<std::string> plain = JSONFormatter().Format(e);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, R"({"fields.level":9,"fields.msg":"x","fields.time":"t","file":"g","func":"f",)"
                    R"("level":"info","msg":"m","time":")" +
                        LocalTimestamp(e.time) + "\"}\n");

  e.caller = Caller{"void ns::Run()", "dir/run.cpp", 42};
  base::Result<std::string> with_caller = JSONFormatter().Format(e);
  ASSERT_TRUE(with_caller.ok());
  EXPECT_EQ(*with_caller,
            R"({"fields.file":"g","fields.func":"f","fields.level":9,"fields.msg":"x",)"
            R"j("fields.time":"t","file":"dir/run.cpp:42","func":"void ns::Run()",)j"
            R"("level":"info","msg":"m","time":")" +
                LocalTimestamp(e.time) + "\"}\n");
}

// A moved field replaces a field that already had its new name.
TEST(JSONFormatter, AMovedFieldWinsOverAFieldOfItsNewName) {
  Entry e = MakeEntry(Level::kInfo, "m", {{"fields.msg", "original"}, {"msg", "moved"}, {"z", 1}});
  base::Result<std::string> line = JSONFormatter().Format(e);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, R"({"fields.msg":"moved","level":"info","msg":"m","time":")" +
                       LocalTimestamp(e.time) + R"(","z":1})" + "\n");
}

TEST(JSONFormatter, NumbersJsonCannotHoldFail) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Entry e = MakeEntry(Level::kInfo, "m", {{"ok", 1}, {"list", {1.0, bad}}});
    base::Result<std::string> line = JSONFormatter().Format(e);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().message().rfind(
                  "failed to marshal fields to JSON, json: unsupported value: ", 0),
              0u)
        << line.error().message();
  }
}

TEST(TextFormatter, FixedKeysFirstThenSortedFieldsWithQuoting) {
  Entry e = MakeEntry(Level::kError, "disk full",
                      {{"plain", "abc-1.2/x:y"},
                       {"blank", "two words"},
                       {"empty", ""},
                       {"equals", "a=b"},
                       {"quote", "say \"hi\""},
                       {"backslash", "C:\\Windows"},
                       {"number", 42},
                       {"flag", true},
                       {"object", {{"a", 1}}},
                       {"msg", "clash"}});
  base::Result<std::string> line = TextFormatter().Format(e);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(
      *line,
      "time=" + LocalTimestamp(e.time) +
          R"( level=error msg="disk full" backslash="C:\\Windows" blank="two words" empty="" )"
          R"(equals="a=b" fields.msg=clash flag=true number=42 object="{\"a\":1}" plain=abc-1.2/x:y )"
          R"(quote="say \"hi\"")"
          "\n");
}

TEST(TextFormatter, CallerAfterMessage) {
  Entry e = MakeEntry(Level::kInfo, "m", {{"k", "v"}});
  e.caller = Caller{"main", "a.cpp", 7};
  base::Result<std::string> line = TextFormatter().Format(e);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            "time=" + LocalTimestamp(e.time) + " level=info msg=m func=main file=a.cpp:7 k=v\n");
}

}  // namespace
}  // namespace common::logging
