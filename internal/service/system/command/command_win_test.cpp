/*
 * Runs system tools and a probe program through the command functions and checks output, errors,
 * program lookup and the ending of processes. The probe leaves a JSON record next to its own file,
 * with the arguments it received and its process id. Each test that uses it copies it into a
 * directory of its own, so that the record belongs to that test. With --hold the probe stays
 * alive, and the limit has to end it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/base/format.h"
#include "common/config/testenv.h"
#include "platform/win/unique_handle.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/test_support.h"

namespace winsystem {
namespace {

namespace fs = std::filesystem;

TEST(RunCommand, OutputAndErrorsTogetherAndTheExitCode) {
  // There is no blank before each "&" because cmd's echo would print it as part of the line.
  CommandOutput got = RunCommand("cmd", {"/c", "echo out& echo err>&2& echo out2& exit /b 3"}, testing::kPatience);
  EXPECT_EQ(got.output, "out\r\nerr\r\nout2\r\n");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "exit status 3");

  CommandOutput only_output = RunCommandOutput("cmd", {"/c", "echo out& echo err>&2"}, testing::kPatience);
  EXPECT_EQ(only_output.output, "out\r\n");
  EXPECT_FALSE(only_output.error.has_value());
}

TEST(RunCommand, PassesArgumentsExactly) {
  config::TestDir dir;
  // The blank in the file name means that the program's own path must be quoted as well.
  fs::path probe = dir.path() / "args probe.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), probe);
  // In the last argument the two backslashes stand before a quote, so the command line must carry
  // four of them and then an escaped quote. The backslash after "e" precedes no quote in the
  // value.
  CommandOutput got = RunCommand(probe.string(), {"a b", "", "c\"d", R"(e\)", R"(f\\"g)"}, testing::kPatience);
  EXPECT_FALSE(got.error.has_value()) << got.output;
  auto record = testing::WaitForProbeRecord(probe);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["args"], nlohmann::json({probe.string(), "a b", "", "c\"d", R"(e\)", R"(f\\"g)"}));
}

TEST(RunCommand, BareNamesComeFromTheSystemDirectoryOnly) {
  config::TestDir dir;
  // A program of the same name in the current directory and on the search path must not run.
  fs::path impostor = dir.path() / "whoami.exe";
  // If this copy ran, it would leave a record beside itself, and the absence of that file is what
  // the test checks later.
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), impostor);
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  std::string path = dir.path().string() + ";" + testing::ProgramBeside("").string();
  common::config::ScopedEnv search_path("PATH", path);
  CommandOutput got = RunCommand("whoami", {}, testing::kPatience);
  // The current directory belongs to the whole process, so it is restored before the checks.
  // Windows also refuses to remove a directory that is still current.
  fs::current_path(before);
  EXPECT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_FALSE(fs::exists(impostor.string() + ".json")) << "the program in the current directory ran";

  CommandOutput missing = RunCommand("no-such-tool-for-dedaru", {}, testing::kPatience);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(), "exec: \"no-such-tool-for-dedaru\": executable file not found in the system directory");

  // powershell.exe lies in a subfolder of the system directory, so this covers the lookup beyond
  // the directory itself.
  EXPECT_FALSE(RunCommand("powershell", {"-Command", "Write-Output x"}, testing::kPatience).error.has_value());

  // The length 7 keeps the text after the NUL: 2 + 1 + 4 characters.
  CommandOutput nul = RunCommand("cmd", {std::string("/c\0echo", 7)}, testing::kPatience);
  ASSERT_TRUE(nul.error.has_value());
  EXPECT_EQ(nul.error->message(), "invalid argument");
}

// Whether the process `pid` has ended (or is gone altogether).
bool Ended(uint32_t pid) {
  platform::ScopedHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  // A process id that no longer exists yields no handle, which counts as ended.
  if (!process) return true;
  return ::WaitForSingleObject(process.get(), static_cast<DWORD>(testing::kPatience.count() * 1000)) == WAIT_OBJECT_0;
}

// A program that sleeps until killed, run directly and as the child of cmd: the run ends it when
// the limit passes, names the command and the limit, and leaves no process behind.
TEST(RunCommand, EndsEverythingTheCommandStartedWhenTheLimitPasses) {
  config::TestDir dir;
  fs::path probe = dir.path() / "held-probe.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), probe);
  // In the second case the probe is a grandchild of the run. Ending cmd alone would leave it
  // alive; it has to be ended through the job that it shares with cmd.
  struct Case {
    std::string name;
    std::vector<std::string> args;
  } cases[] = {
      {probe.string(), {"--hold"}},
      {"cmd", {"/c", probe.string(), "--hold"}},
  };
  for (const auto& c : cases) {
    // A record left from the previous case would name a process that is already dead, and the
    // check below would pass without testing this run.
    fs::remove(probe.string() + ".json");
    auto start = std::chrono::steady_clock::now();
    // The probe must start and write its record within this limit, since it is killed afterwards.
    CommandOutput got = RunCommand(c.name, c.args, std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kPatience) << c.name << ": not ended at its limit";
    ASSERT_TRUE(got.error.has_value()) << c.name;
    EXPECT_EQ(got.error->message(), base::Quote(Command{c.name, c.args}.String()) + " did not end within 5s") << c.name;
    auto record = testing::WaitForProbeRecord(probe);
    ASSERT_TRUE(record.has_value()) << c.name << ": the program did not start within the limit";
    EXPECT_TRUE(Ended((*record)["pid"].get<uint32_t>())) << c.name << ": the program was left behind";
  }
}

TEST(RunPipe, EndsBothProgramsWhenTheLimitPasses) {
  config::TestDir dir;
  fs::path probe = dir.path() / "held-probe.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), probe);
  // The run waits for both programs, so the probe's holding on is enough to reach the limit,
  // whatever the second one does.
  PipeOutput got = RunPipe({probe.string(), {"--hold"}}, {"find", {"x"}}, std::chrono::seconds(5));
  EXPECT_EQ(got.failure, PipeOutput::Failure::kTimedOut);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), base::Quote(probe.string() + " --hold | find x") + " did not end within 5s");
  auto record = testing::WaitForProbeRecord(probe);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(Ended((*record)["pid"].get<uint32_t>()));
}

TEST(RunPipe, FeedsTheFirstIntoTheSecond) {
  PipeOutput found =
      RunPipe({"cmd", {"/c", "echo alpha& echo beta& echo alphabet"}}, {"find", {"alpha"}}, testing::kPatience);
  EXPECT_EQ(found.failure, PipeOutput::Failure::kNone) << (found.error ? found.error->message() : "");
  // The line end is part of the search, so that "alphabet" cannot stand in for the line "alpha".
  EXPECT_NE(found.output.find("alpha\r\n"), std::string::npos) << found.output;
  EXPECT_NE(found.output.find("alphabet"), std::string::npos) << found.output;
  // "alphabet" contains "bet" but not "beta", so a match here can come only from the line that
  // should have been filtered out.
  EXPECT_EQ(found.output.find("beta"), std::string::npos) << found.output;

  PipeOutput no_first = RunPipe({"no-such-tool-for-dedaru", {}}, {"find", {"x"}}, testing::kPatience);
  EXPECT_EQ(no_first.failure, PipeOutput::Failure::kStartFirst);

  // The first program has already started when the second fails to, so the failure is reported as
  // the second's.
  PipeOutput no_second = RunPipe({"cmd", {"/c", "echo x"}}, {"no-such-tool-for-dedaru", {}}, testing::kPatience);
  EXPECT_EQ(no_second.failure, PipeOutput::Failure::kSecond);
}

}  // namespace
}  // namespace winsystem
