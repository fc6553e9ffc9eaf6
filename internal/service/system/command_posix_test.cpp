#include <gtest/gtest.h>

#include "internal/service/system/command.h"

namespace winsystem {
namespace {

TEST(RunCommand, OutputAndErrorsTogetherInTheOrderWritten) {
  CommandOutput got = RunCommand("sh", {"-c", "echo out; echo err >&2; echo out2; exit 3"});
  EXPECT_EQ(got.output, "out\nerr\nout2\n");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "exit status 3");

  CommandOutput only_output = RunCommandOutput("sh", {"-c", "echo out; echo err >&2"});
  EXPECT_EQ(only_output.output, "out\n");
  EXPECT_FALSE(only_output.error.has_value());
}

TEST(RunCommand, PassesArgumentsExactly) {
  CommandOutput got = RunCommand("printf", {"[%s]", "a b", "", "c\"d", "$HOME", "'q'"});
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(got.output, "[a b][][c\"d][$HOME]['q']");
}

TEST(RunCommand, ReportsAProgramThatCannotStart) {
  CommandOutput got = RunCommand("no-such-program-for-dedaru", {"x"});
  EXPECT_EQ(got.output, "");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "exec: \"no-such-program-for-dedaru\": no such file or directory");

  CommandOutput nul = RunCommand("printf", {std::string("cut\0short", 9)});
  EXPECT_EQ(nul.output, "");
  ASSERT_TRUE(nul.error.has_value());
  EXPECT_EQ(nul.error->message(), "invalid argument");
}

TEST(RunPipe, FeedsTheFirstIntoTheSecondAndKeepsTheSecondsOutput) {
  PipeOutput counted = RunPipe({"sh", {"-c", "echo apple; echo Apple pie; echo pear; echo oops >&2"}},
                               {"grep", {"-i", "-c", "apple"}});
  EXPECT_EQ(counted.failure, PipeOutput::Failure::kNone);
  EXPECT_EQ(counted.output, "2\n");

  PipeOutput none = RunPipe({"sh", {"-c", "echo pear"}}, {"grep", {"-c", "apple"}});
  EXPECT_EQ(none.failure, PipeOutput::Failure::kSecond);
  EXPECT_EQ(none.output, "0\n");
  EXPECT_EQ(none.error->message(), "exit status 1");

  PipeOutput no_first = RunPipe({"no-such-program-for-dedaru", {}}, {"grep", {"x"}});
  EXPECT_EQ(no_first.failure, PipeOutput::Failure::kStartFirst);
  EXPECT_EQ(no_first.error->message(), "exec: \"no-such-program-for-dedaru\": no such file or directory");

  PipeOutput no_second = RunPipe({"sh", {"-c", "echo x"}}, {"no-such-program-for-dedaru", {}});
  EXPECT_EQ(no_second.failure, PipeOutput::Failure::kSecond);
  EXPECT_EQ(no_second.output, "");
}

TEST(Command, TextIsNameAndArgumentsJoinedByBlanks) {
  EXPECT_EQ((Command{R"(C:\Windows\System32\find.exe)", {"/I", "/C", "Corvane Darera Vidodu"}}.String()),
            R"(C:\Windows\System32\find.exe /I /C Corvane Darera Vidodu)");
  EXPECT_EQ((Command{"tasklist", {}}.String()), "tasklist");
}

}  // namespace
}  // namespace winsystem
