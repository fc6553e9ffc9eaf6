#include "cmd/service/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace service {
namespace {

const char kFlagList[] =
    "Usage of prog:\n"
    "  -date\n    \t-date\n"
    "  -revision\n    \t-revision\n"
    "  -version\n    \t-version\n";

struct Parsed {
  FlagSet::Outcome outcome;
  bool version, revision, date;
  std::vector<std::string> rest;
  std::string err;
};

Parsed ParseWithBuildFlags(const std::vector<std::string>& args) {
  FlagSet flags("prog");
  const bool& version = flags.Bool("version", "-version");
  const bool& revision = flags.Bool("revision", "-revision");
  const bool& date = flags.Bool("date", "-date");
  std::ostringstream err;
  FlagSet::Outcome outcome = flags.Parse(args, err);
  return {outcome, version, revision, date, flags.Args(), err.str()};
}

TEST(FlagSet, ParsesFlagsBeforeTheFirstOtherWord) {
  struct Case {
    std::vector<std::string> args;
    bool version, revision, date;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, false, false, false, {}},
      {{"-version"}, true, false, false, {}},
      {{"--revision"}, false, true, false, {}},
      {{"-date", "debug"}, false, false, true, {"debug"}},
      {{"debug", "-date"}, false, false, false, {"debug", "-date"}},
      {{"-version=false", "-date=T"}, false, false, true, {}},
      {{"-version=1", "-version=0"}, false, false, false, {}},
      {{"--", "-date"}, false, false, false, {"-date"}},
      {{"-", "-date"}, false, false, false, {"-", "-date"}},
  };
  for (const Case& c : cases) {
    Parsed p = ParseWithBuildFlags(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kParsed);
    EXPECT_EQ(p.version, c.version);
    EXPECT_EQ(p.revision, c.revision);
    EXPECT_EQ(p.date, c.date);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.err, "");
  }
}

TEST(FlagSet, ErrorsPrintTheMessageAndTheFlagList) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1", "debug"}, "flag provided but not defined: -verbose"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"---date"}, "bad flag syntax: ---date"},
      {{"-=true"}, "bad flag syntax: -=true"},
  };
  for (const Case& c : cases) {
    Parsed p = ParseWithBuildFlags(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kError) << c.message;
    EXPECT_EQ(p.err, c.message + "\n" + kFlagList);
  }
}

TEST(FlagSet, HelpPrintsTheFlagList) {
  for (const char* arg : {"-h", "-help", "--help", "-h=1"}) {
    Parsed p = ParseWithBuildFlags({arg, "debug"});
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kHelp) << arg;
    EXPECT_EQ(p.err, kFlagList) << arg;
  }
}

TEST(FlagSet, OneLetterFlagsKeepTheirHelpOnTheirLine) {
  FlagSet flags("prog");
  flags.Bool("v", "verbose");
  flags.Bool("quiet", "say less\nor nothing");
  std::ostringstream out;
  flags.PrintUsage(out);
  EXPECT_EQ(out.str(), "Usage of prog:\n  -quiet\n    \tsay less\n    \tor nothing\n  -v\tverbose\n");
}

}  // namespace
}  // namespace service
