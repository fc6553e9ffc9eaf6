/*
 * Checks sources built by NewMapSource and NewEnvironmentSource through the getters they share:
 * nested lookup, case folding, layer order, type conversion and the getters that panic. A test
 * builds a source from a literal Value, reads it, and compares the result with what the layers
 * should yield. Where the environment matters, ScopedEnv pins a variable for a scope and puts it
 * back afterwards, so the tests do not disturb one another. Panics are compared as text through
 * PanicMessage, except in the death test, which watches the whole process end.
 */
#include "common/config/source.h"

#include <gtest/gtest.h>

#include "common/base/panic.h"
#include "common/config/testenv.h"

namespace common::config {
namespace {

using namespace std::chrono_literals;

// The message of the base::Panic that `fn` raises, or "<no panic>".
template <typename F>
std::string PanicMessage(F&& fn) {
  // Only a base::Panic is turned into text; an exception of another type passes through to the
  // test framework.
  try {
    fn();
  } catch (const base::Panic& p) {
    return p.what();
  }
  // Returning a marker instead of an empty string makes a missing panic show up as a plain
  // mismatch in EXPECT_EQ.
  return "<no panic>";
}

// One nested section, so Sub("log") opens it and its key rotate_backups pairs with the variable
// LOG_ROTATE_BACKUPS.
const Value kLogDefaults = {{"log",
                             {{"format", "json"},
                              {"level", "info"},
                              {"rotate_backups", 9},
                              {"rotate_max_size_mb", 5000000}}}};

TEST(MapSource, NestedSectionsThroughSub) {
  auto source = NewMapSource({{"issuer", "dedaru"},
                              {"key_count", 1},
                              {"keys", {{"1", {{"id", "A"}, {"deprecated", false}}}}}});
  EXPECT_EQ(source->GetString("issuer"), "dedaru");
  EXPECT_EQ(source->GetInt("key_count"), 1);
  auto key = source->Sub("keys")->Sub("1");
  EXPECT_EQ(key->GetString("id"), "A");
  // IsSet reports presence and GetBool the value, so a stored false is set and false at once.
  EXPECT_TRUE(key->IsSet("deprecated"));
  EXPECT_FALSE(key->GetBool("deprecated"));
  EXPECT_EQ(source->GetStringMap("keys").count("1"), 1u);
}

TEST(MapSource, KeysMatchWithoutRegardToCase) {
  auto source = NewMapSource({{"Issuer", "dedaru"}, {"Keys", {{"HMAC_Key", "00ff"}}}});
  EXPECT_EQ(source->GetString("ISSUER"), "dedaru");
  EXPECT_EQ(source->GetString("issuer"), "dedaru");
  EXPECT_EQ(source->Sub("KEYS")->GetString("hmac_key"), "00ff");
  // "ISSUER" and "Issuer" fold to the same stored key, so this replaces the value instead of
  // adding a second entry.
  source->Set("ISSUER", "other");
  EXPECT_EQ(source->GetString("Issuer"), "other");
}

TEST(MapSource, NeverReadsTheEnvironment) {
  ScopedEnv top("ISSUER", "from-env");
  // KEYS_ID is the name an environment source would read for "id" under "keys"; if a map source
  // consulted the environment, IsSet below would be true.
  ScopedEnv nested("KEYS_ID", "from-env");
  auto source = NewMapSource({{"issuer", "dedaru"}, {"keys", {{"alg", "HS256"}}}});
  EXPECT_EQ(source->GetString("issuer"), "dedaru");
  EXPECT_FALSE(source->Sub("keys")->IsSet("id"));
}

TEST(Source, SubOfAPlainValueOrMissingKeyIsEmpty) {
  // Sub("text") of the environment source looks up "name" as TEXT_NAME, so a variable left over
  // from the caller's shell would break the checks below.
  ScopedEnv env("TEXT_NAME", std::nullopt);
  // The root also holds "name", so a section that wrongly fell back to its parent would answer "x"
  // instead of nothing.
  auto map = NewMapSource({{"text", "plain"}, {"name", "x"}});
  auto environment = NewEnvironmentSource({{"text", "plain"}, {"name", "x"}});
  for (const Source* parent : {map.get(), environment.get()}) {
    for (const char* key : {"text", "missing"}) {
      SCOPED_TRACE(key);
      auto sub = parent->Sub(key);
      // On an absent key the plain getters give the zero value of their type and do not panic.
      EXPECT_FALSE(sub->IsSet("name"));
      EXPECT_TRUE(sub->Get("name").is_null());
      EXPECT_EQ(sub->GetString("name"), "");
      EXPECT_EQ(sub->GetInt("name"), 0);
      EXPECT_EQ(sub->GetUint64("name"), 0u);
      EXPECT_EQ(sub->GetFloat64("name"), 0.0);
      EXPECT_FALSE(sub->GetBool("name"));
      EXPECT_EQ(sub->GetDuration("name"), 0ns);
      EXPECT_EQ(sub->GetTime("name"), std::chrono::system_clock::time_point());
      EXPECT_TRUE(sub->GetStringSlice("name").empty());
      EXPECT_TRUE(sub->GetStringMap("name").empty());
      EXPECT_TRUE(sub->GetStringMapString("name").empty());
      EXPECT_TRUE(sub->GetStringMapStringSlice("name").empty());
    }
  }
}

TEST(EnvironmentSource, VariablesOverrideDefaults) {
  // Pins the variable as unset first, so the default is visible whatever the test process
  // inherited.
  ScopedEnv unset("REMOTEASSISTCONFIGPATH", std::nullopt);
  auto source = NewEnvironmentSource({{"remoteassistconfigpath", "default.json"}});
  EXPECT_EQ(source->GetString("remoteassistconfigpath"), "default.json");
  {
    ScopedEnv env("REMOTEASSISTCONFIGPATH", "other.json");
    // The environment is read at each lookup, not when the source is made.
    EXPECT_EQ(source->GetString("remoteassistconfigpath"), "other.json");
    EXPECT_EQ(source->GetString("RemoteAssistConfigPath"), "other.json");
  }
  {
    // An empty variable does not count as a value, so the lookup goes on to the default.
    ScopedEnv empty("REMOTEASSISTCONFIGPATH", "");
    EXPECT_EQ(source->GetString("remoteassistconfigpath"), "default.json");
  }
  // No default exists for this key: the environment alone makes it set, and the text "1" converts
  // to true.
  ScopedEnv only("ONLYINENV", "1");
  EXPECT_TRUE(source->IsSet("onlyinenv"));
  EXPECT_TRUE(source->GetBool("onlyinenv"));
  EXPECT_FALSE(source->IsSet("notanywhere"));
}

TEST(EnvironmentSource, SubSourcesReadPrefixedVariables) {
  ScopedEnv target("CVAGENT_TARGET", "10.1.2.3:9000");
  ScopedEnv timeout("CVAGENT_TIMEOUT", "1.5s");
  ScopedEnv cacert("CLIENT_CACERT", "");
  // Prefixes of nested sections join with underscores while a dot stays: "a", then "b", then "c.d"
  // gives A_B_C.D.
  ScopedEnv deep("A_B_C.D", "deep");
  auto source = NewEnvironmentSource({
      {"cvagent", {{"target", "localhost:52022"}}},
      {"client", {{"cacert", "ca.crt"}}},
      {"a", {{"b", {{"c.d", "default"}}}}},
  });
  // The section name is folded like any key, so "CvAgent" finds the "cvagent" section and reads
  // variables starting with CVAGENT_.
  auto cvagent = source->Sub("CvAgent");
  EXPECT_EQ(cvagent->GetString("target"), "10.1.2.3:9000");
  // The section has no "timeout" of its own; the value comes from the variable alone, 1.5s being
  // 1500ms.
  EXPECT_EQ(cvagent->GetDuration("timeout"), 1500ms);
  EXPECT_EQ(source->Sub("client")->GetString("cacert"), "ca.crt");
  EXPECT_EQ(source->Sub("a")->Sub("b")->GetString("c.d"), "deep");
  // A section that only the environment fills still reads its variables.
  ScopedEnv extra("EXTRA_NAME", "e");
  EXPECT_EQ(source->Sub("extra")->GetString("name"), "e");
}

TEST(Source, LayersHighestFirst) {
  // Keeps the environment layer out of the first checks, which compare the section with the
  // defaults.
  ScopedEnv env("SEC_K", std::nullopt);
  auto parent = NewEnvironmentSource({{"sec", {{"k", "section"}}}});
  auto sub = parent->Sub("sec");
  // A default set after the section was opened still ranks below it, so "k" keeps "section" and
  // only the key missing there gets "default".
  sub->SetDefault("k", "default");
  sub->SetDefault("only", "default");
  EXPECT_EQ(sub->GetString("k"), "section");
  EXPECT_EQ(sub->GetString("only"), "default");
  {
    ScopedEnv set_env("SEC_K", "environment");
    EXPECT_EQ(sub->GetString("k"), "environment");
    // A value given to Set outranks even a variable that is present at that moment.
    sub->Set("k", "set");
    EXPECT_EQ(sub->GetString("k"), "set");
  }

  // Values passed to NewMapSource outrank defaults added later, so SetDefaults fills only the
  // missing "d".
  auto map = NewMapSource({{"k", "set"}});
  map->SetDefaults({{"k", "default"}, {"d", "default"}});
  EXPECT_EQ(map->GetString("k"), "set");
  EXPECT_EQ(map->GetString("d"), "default");
}

TEST(Source, TypedGettersConvertValues) {
  auto source = NewMapSource({{"n", "42"},
                              {"neg", -5},
                              {"f", "2.5"},
                              {"flag", "true"},
                              {"d", "5s"},
                              {"t", "2021-03-04T05:06:07Z"},
                              {"list", "a b c"},
                              {"section", {{"x", 1}, {"y", "two"}}}});
  EXPECT_EQ(source->GetInt("n"), 42);
  EXPECT_EQ(source->GetInt64("n"), 42);
  EXPECT_EQ(source->GetUint64("n"), 42u);
  // A negative number has no unsigned counterpart and gives 0 instead of wrapping round to a huge
  // value.
  EXPECT_EQ(source->GetUint64("neg"), 0u);
  EXPECT_EQ(source->GetString("neg"), "-5");
  EXPECT_EQ(source->GetFloat64("f"), 2.5);
  EXPECT_TRUE(source->GetBool("flag"));
  EXPECT_EQ(source->GetDuration("d"), 5s);
  // Midnight of 2021-03-04 UTC is 1614816000, and 05:06:07 adds 18367 seconds, which makes
  // 1614834367.
  EXPECT_EQ(source->GetTime("t"), std::chrono::system_clock::time_point(1614834367s));
  // Plain text becomes a list by splitting at the spaces.
  EXPECT_EQ(source->GetStringSlice("list"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(source->GetStringMapString("section"),
            (std::map<std::string, std::string>{{"x", "1"}, {"y", "two"}}));
  EXPECT_EQ(source->Get("section")["y"], "two");
}

TEST(Panicable, MissingAndEmptyValues) {
  auto source = NewMapSource({{"empty", ""}, {"name", "n"}, {"zero", 0}});
  EXPECT_EQ(source->GetOrPanic("name"), "n");
  // GetOrPanic panics only when the key is absent, whereas GetStringOrPanic below also refuses
  // empty text. The number 0 passes there because its text "0" is not empty.
  EXPECT_EQ(source->GetOrPanic("empty"), "");
  EXPECT_EQ(PanicMessage([&] { source->GetOrPanic("missing"); }),
            "config value: missing not found");
  EXPECT_EQ(source->GetStringOrPanic("name"), "n");
  EXPECT_EQ(source->GetStringOrPanic("zero"), "0");
  EXPECT_EQ(PanicMessage([&] { source->GetStringOrPanic("empty"); }),
            "config value: empty not found");
  EXPECT_EQ(PanicMessage([&] { source->GetStringOrPanic("missing"); }),
            "config value: missing not found");
}

TEST(Panicable, IntegerValues) {
  auto source = NewMapSource(
      {{"int", 7}, {"text", "12"}, {"bad", "12x"}, {"empty", ""}, {"float", 2.5}, {"flag", true}});
  EXPECT_EQ(source->GetIntOrPanic("int"), 7);
  EXPECT_EQ(source->GetIntOrPanic("text"), 12);
  // The message quotes the value as text, so an empty and a missing value both leave two spaces
  // after "value:". A fraction is refused, not cut to 2, and true does not count as 1.
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"bad", "config value: 12x for key: bad is not a valid integer"},
      {"empty", "config value:  for key: empty is not a valid integer"},
      {"missing", "config value:  for key: missing is not a valid integer"},
      {"float", "config value: 2.5 for key: float is not a valid integer"},
      {"flag", "config value: true for key: flag is not a valid integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PanicMessage([&] { source->GetIntOrPanic(c.key); }), c.want);
  }
}

TEST(Panicable, FlagValues) {
  // These exact spellings are accepted, not every mix of case: "tRUE" is refused further down.
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(NewMapSource({{"k", text}})->GetBoolOrPanic("k")) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_FALSE(NewMapSource({{"k", text}})->GetBoolOrPanic("k")) << text;
  }
  EXPECT_TRUE(NewMapSource({{"k", true}})->GetBoolOrPanic("k"));
  for (const char* text : {"yes", "tRUE", "", "2"}) {
    EXPECT_EQ(PanicMessage([&] {
                NewMapSource({{"k", text}})->GetBoolOrPanic("k");
              }),
              std::string("Invalid value: ") + text + " for type bool");
  }
  // A missing key is parsed like empty text, so it gives the same message as "" above.
  EXPECT_EQ(PanicMessage([] { NewMapSource(Value::object())->GetBoolOrPanic("k"); }),
            "Invalid value:  for type bool");
}

TEST(Panicable, EnvironmentTextGoesThroughTheSameParsing) {
  // The handle to the parent source is a temporary that ends with this statement, so the section
  // must work without it.
  auto log = NewEnvironmentSource(kLogDefaults)->Sub("log");
  {
    ScopedEnv env("LOG_ROTATE_BACKUPS", std::nullopt);
    EXPECT_EQ(log->GetIntOrPanic("rotate_backups"), 9);
    EXPECT_EQ(log->GetIntOrPanic("rotate_max_size_mb"), 5000000);
  }
  {
    ScopedEnv env("LOG_ROTATE_BACKUPS", "3");
    EXPECT_EQ(log->GetIntOrPanic("rotate_backups"), 3);
  }
  {
    // Text that does not parse still hides the default: the getter panics and does not fall back
    // to 9.
    ScopedEnv env("LOG_ROTATE_BACKUPS", "abc");
    EXPECT_EQ(PanicMessage([&] { log->GetIntOrPanic("rotate_backups"); }),
              "config value: abc for key: rotate_backups is not a valid integer");
  }
}

TEST(PanicableDeathTest, AnUncaughtPanicEndsTheProcess) {
  auto source = NewMapSource({{"rotate_backups", "12x"}});
  // The statement runs in a child process, so its exit with code 2 does not stop the test run; the
  // last argument is matched against what the child writes to standard error.
  EXPECT_EXIT(base::Guard([&] { source->GetIntOrPanic("rotate_backups"); }),
              ::testing::ExitedWithCode(2),
              "panic: config value: 12x for key: rotate_backups is not a valid integer");
}

}  // namespace
}  // namespace common::config
