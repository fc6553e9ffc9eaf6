/*
 * Runs real programs through RunCommand, RunCommandOutput and RunPipe and checks the captured
 * text, the wording of errors and that the processes of a run are gone afterwards. In the tests of
 * the limit, scripts print their process ids, which travel back in the captured output, are read
 * by Pids and are looked up in /proc by Ended. Those scripts sleep for 300 seconds against a limit
 * of 300 milliseconds, so a process that is gone soon afterwards was killed.
 */
#include <sys/types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "internal/service/system/command/command.h"
#include "internal/service/system/test_support.h"

namespace winsystem {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Whether the process `pid` has ended (a zombie that some other parent has not collected yet
// counts as ended).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The text reads "pid (name) state ...", and the name may itself hold blanks and parentheses, so
  // the search starts from the right: in "42 (a) b) Z 1" the last ")" is the one before the state.
  // A process that is gone has no file, which leaves the text empty and counts as ended.
  size_t name_end = text.rfind(')');
  return name_end == std::string::npos || text.compare(name_end, 3, ") Z") == 0;
}

// The process ids that a test command printed, one a line.
std::vector<pid_t> Pids(const std::string& output) {
  std::vector<pid_t> pids;
  std::istringstream lines(output);
  // Extraction skips blanks as well as line ends, so "12 34" on one line gives two ids. It stops
  // at the first text that is not a number.
  for (pid_t pid; lines >> pid;) pids.push_back(pid);
  return pids;
}

TEST(RunCommand, OutputAndErrorsTogetherInTheOrderWritten) {
  // Both streams write to the same pipe, which keeps their order. A non-zero exit is an error, yet
  // the output is still returned.
  CommandOutput got = RunCommand("sh", {"-c", "echo out; echo err >&2; echo out2; exit 3"}, testing::kPatience);
  EXPECT_EQ(got.output, "out\nerr\nout2\n");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "exit status 3");

  CommandOutput only_output = RunCommandOutput("sh", {"-c", "echo out; echo err >&2"}, testing::kPatience);
  EXPECT_EQ(only_output.output, "out\n");
  EXPECT_FALSE(only_output.error.has_value());
}

TEST(RunCommand, PassesArgumentsExactly) {
  // printf repeats its format for each argument, so every one shows in its own brackets, the empty
  // one as "[]". No shell stands in between to expand $HOME or strip quotes.
  CommandOutput got = RunCommand("printf", {"[%s]", "a b", "", "c\"d", "$HOME", "'q'"}, testing::kPatience);
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(got.output, "[a b][][c\"d][$HOME]['q']");
}

TEST(RunCommand, ReportsAProgramThatCannotStart) {
  CommandOutput got = RunCommand("no-such-program-for-dedaru", {"x"}, testing::kPatience);
  EXPECT_EQ(got.output, "");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "exec: \"no-such-program-for-dedaru\": no such file or directory");

  // The length 9 keeps the text after the NUL (3 + 1 + 5 characters); without it the string would
  // end at "cut" and the run would not be refused.
  CommandOutput nul = RunCommand("printf", {std::string("cut\0short", 9)}, testing::kPatience);
  EXPECT_EQ(nul.output, "");
  ASSERT_TRUE(nul.error.has_value());
  EXPECT_EQ(nul.error->message(), "invalid argument");
}

TEST(RunPipe, FeedsTheFirstIntoTheSecondAndKeepsTheSecondsOutput) {
  PipeOutput counted = RunPipe({"sh", {"-c", "echo apple; echo Apple pie; echo pear; echo oops >&2"}},
                               {"grep", {"-i", "-c", "apple"}}, testing::kPatience);
  EXPECT_EQ(counted.failure, PipeOutput::Failure::kNone);
  EXPECT_EQ(counted.output, "2\n");

  // grep -c prints 0 and exits with 1 when nothing matches, so a failure of the second program
  // must not discard its output.
  PipeOutput none = RunPipe({"sh", {"-c", "echo pear"}}, {"grep", {"-c", "apple"}}, testing::kPatience);
  EXPECT_EQ(none.failure, PipeOutput::Failure::kSecond);
  EXPECT_EQ(none.output, "0\n");
  EXPECT_EQ(none.error->message(), "exit status 1");

  PipeOutput no_first = RunPipe({"no-such-program-for-dedaru", {}}, {"grep", {"x"}}, testing::kPatience);
  EXPECT_EQ(no_first.failure, PipeOutput::Failure::kStartFirst);
  EXPECT_EQ(no_first.error->message(), "exec: \"no-such-program-for-dedaru\": no such file or directory");

  PipeOutput no_second = RunPipe({"sh", {"-c", "echo x"}}, {"no-such-program-for-dedaru", {}}, testing::kPatience);
  EXPECT_EQ(no_second.failure, PipeOutput::Failure::kSecond);
  EXPECT_EQ(no_second.output, "");
}

// Commands that print the ids of the processes they start and never end, or end and leave a
// process behind: the run ends everything within its limit and names the command in its error.
TEST(RunCommand, EndsEverythingTheCommandStartedWhenTheLimitPasses) {
  constexpr milliseconds kLimit{300};
  // A run is over when its output has reached the end and the started shell has exited. In the
  // third case the shell exits at once, but the sleep inherited the pipe and holds it open until
  // the limit. In the fourth the sleep writes to /dev/null, so the run succeeds early and the
  // leftover sleep must still be killed.
  struct Case {
    const char* script;
    bool times_out;
    size_t pids;
  } cases[] = {
      {"echo $$; sleep 300 & echo $!; wait", true, 2},                                 // runs on, with a child
      {"sleep 300 >/dev/null 2>&1 & echo $$ $!; exec >/dev/null 2>&1; wait", true, 2},  // closed its output
      {"sleep 300 & echo $!", true, 1},                       // ended; its child holds the output
      {"sleep 300 >/dev/null 2>&1 & echo $!", false, 1},      // ended; its child runs on
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    CommandOutput got = RunCommand("sh", {"-c", c.script}, kLimit);
    auto elapsed = Clock::now() - start;
    std::vector<pid_t> pids = Pids(got.output);
    ASSERT_EQ(pids.size(), c.pids) << c.script << ": " << got.output;
    if (c.times_out) {
      ASSERT_TRUE(got.error.has_value()) << c.script;
      EXPECT_EQ(got.error->message(),
                "\"sh -c " + std::string(c.script) + "\" did not end within 300ms; output so far: " + got.output);
      // The lower bound shows that the run was given its whole limit and not cut short.
      EXPECT_GE(elapsed, kLimit) << c.script;
    } else {
      EXPECT_FALSE(got.error.has_value()) << c.script << ": " << got.error->message();
    }
    EXPECT_LT(elapsed, testing::kPatience) << c.script << ": not ended at its limit";
    for (pid_t pid : pids) {
      // A grandchild is not collected by the run itself, so it may take a moment to disappear
      // after the kill.
      EXPECT_TRUE(testing::WaitFor([&] { return Ended(pid); })) << c.script << ": process " << pid << " left behind";
    }
  }

  // With nothing captured, the message stops after the limit and has no "output so far" part.
  CommandOutput quiet = RunCommandOutput("sh", {"-c", "sleep 300"}, kLimit);
  EXPECT_EQ(quiet.output, "");
  ASSERT_TRUE(quiet.error.has_value());
  EXPECT_EQ(quiet.error->message(), "\"sh -c sleep 300\" did not end within 300ms");
}

TEST(RunPipe, EndsBothProgramsWhenTheLimitPasses) {
  auto start = Clock::now();
  // The ids of the first shell and its sleep pass through cat into the output. cat ends when the
  // last writer closes the pipe, and the sleep holds it open, so both programs reach the limit.
  PipeOutput got = RunPipe({"sh", {"-c", "sleep 300 & echo $$ $!; wait"}}, {"cat", {}}, milliseconds(300));
  EXPECT_LT(Clock::now() - start, testing::kPatience);
  EXPECT_EQ(got.failure, PipeOutput::Failure::kTimedOut);
  std::vector<pid_t> pids = Pids(got.output);
  ASSERT_EQ(pids.size(), 2u) << got.output;
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(),
            "\"sh -c sleep 300 & echo $$ $!; wait | cat\" did not end within 300ms; output so far: " + got.output);
  for (pid_t pid : pids) {
    EXPECT_TRUE(testing::WaitFor([&] { return Ended(pid); })) << "process " << pid << " left behind";
  }
}

TEST(Command, TextIsNameAndArgumentsJoinedByBlanks) {
  // The text is for messages: an argument with blanks is joined without quotes, so it cannot be
  // split back into the same arguments.
  EXPECT_EQ((Command{R"(C:\Windows\System32\find.exe)", {"/I", "/C", "Corvane Darera Vidodu"}}.String()),
            R"(C:\Windows\System32\find.exe /I /C Corvane Darera Vidodu)");
  EXPECT_EQ((Command{"tasklist", {}}.String()), "tasklist");
}

}  // namespace
}  // namespace winsystem
