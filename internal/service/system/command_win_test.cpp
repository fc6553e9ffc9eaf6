#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/config/testenv.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command.h"
#include "internal/service/system/test_support.h"

namespace winsystem {
namespace {

namespace fs = std::filesystem;

TEST(RunCommand, OutputAndErrorsTogetherAndTheExitCode) {
  CommandOutput got = RunCommand("cmd", {"/c", "echo out& echo err>&2& echo out2& exit /b 3"});
  EXPECT_EQ(got.output, "out\r\nerr\r\nout2\r\n");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "exit status 3");

  CommandOutput only_output = RunCommandOutput("cmd", {"/c", "echo out& echo err>&2"});
  EXPECT_EQ(only_output.output, "out\r\n");
  EXPECT_FALSE(only_output.error.has_value());
}

TEST(RunCommand, PassesArgumentsExactly) {
  config::TestDir dir;
  fs::path probe = dir.path() / "args probe.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), probe);
  CommandOutput got = RunCommand(probe.string(), {"a b", "", "c\"d", R"(e\)", R"(f\\"g)"});
  EXPECT_FALSE(got.error.has_value()) << got.output;
  auto record = testing::WaitForProbeRecord(probe);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["args"], nlohmann::json({probe.string(), "a b", "", "c\"d", R"(e\)", R"(f\\"g)"}));
}

TEST(RunCommand, BareNamesComeFromTheSystemDirectoryOnly) {
  config::TestDir dir;
  // A program of the same name in the current directory and on the search path must not run.
  fs::path impostor = dir.path() / "whoami.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), impostor);
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  std::string path = dir.path().string() + ";" + testing::ProgramBeside("").string();
  common::config::ScopedEnv search_path("PATH", path);
  CommandOutput got = RunCommand("whoami", {});
  fs::current_path(before);
  EXPECT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_FALSE(fs::exists(impostor.string() + ".json")) << "the program in the current directory ran";

  CommandOutput missing = RunCommand("no-such-tool-for-dedaru", {});
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(), "exec: \"no-such-tool-for-dedaru\": executable file not found in the system directory");

  EXPECT_FALSE(RunCommand("powershell", {"-Command", "Write-Output x"}).error.has_value());

  CommandOutput nul = RunCommand("cmd", {std::string("/c\0echo", 7)});
  ASSERT_TRUE(nul.error.has_value());
  EXPECT_EQ(nul.error->message(), "invalid argument");
}

TEST(RunPipe, FeedsTheFirstIntoTheSecond) {
  PipeOutput found = RunPipe({"cmd", {"/c", "echo alpha& echo beta& echo alphabet"}}, {"find", {"alpha"}});
  EXPECT_EQ(found.failure, PipeOutput::Failure::kNone) << (found.error ? found.error->message() : "");
  EXPECT_NE(found.output.find("alpha\r\n"), std::string::npos) << found.output;
  EXPECT_NE(found.output.find("alphabet"), std::string::npos) << found.output;
  EXPECT_EQ(found.output.find("beta"), std::string::npos) << found.output;

  PipeOutput no_first = RunPipe({"no-such-tool-for-dedaru", {}}, {"find", {"x"}});
  EXPECT_EQ(no_first.failure, PipeOutput::Failure::kStartFirst);

  PipeOutput no_second = RunPipe({"cmd", {"/c", "echo x"}}, {"no-such-tool-for-dedaru", {}});
  EXPECT_EQ(no_second.failure, PipeOutput::Failure::kSecond);
}

}  // namespace
}  // namespace winsystem
