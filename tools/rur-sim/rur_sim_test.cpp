// rur-sim against the real local server on the simulated host: launched like the assist app, it
// fetches its launch token and writes it to its log, where the service's log upload finds it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/ddlogger/logger.h"
#include "platform/sysroot.h"
#include "internal/service/directives/test_log.h"
#include "internal/service/system/command/command_line.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/test_support.h"
#include "internal/utility/token/builder.h"
#include "localgrpc/private_network.h"
#include "localgrpc/server.h"
#include "localgrpc/test_support.h"
#include "services/session_reader.h"
#include "services/session_state.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using winsystem::testing::WaitFor;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// With /C, find prints the number of matching lines instead of the lines, so the result is text
// with a line end, such as "6\n".
std::string RURCount() {
  return winsystem::RunPipe({winsystem::kTaskListPath, {}}, {winsystem::kFindPath, {"/I", "/C", winsystem::kRURProcessName}},
                            winsystem::kTaskListLimit)
      .output;
}

// The text of every file in the app's log folder.
std::string AppLogs() {
  std::string all;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty range instead of an
  // exception, so the tests can poll before rur-sim has made it.
  for (const auto& entry : fs::directory_iterator(platform::MapWindowsPath(winsystem::kRURLogDirectory), ec)) {
    all += ReadFile(entry.path());
  }
  return all;
}

// Installs rur-sim as the assist app on the simulated host and removes its processes and the
// session state after each test.
class RURSim : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_.parent_path());
    // The copy bears the app's file name because RURCount searches by process name; rur-sim starts
    // its five copies from this same file, so they are counted too.
    fs::copy_file(winsystem::testing::ProgramBeside("rur-sim"), app_, fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything is launched.
    std::ofstream(fs::path(host_.sysroot) / "machine.json")
        << R"({"console_session": 1, "sessions": [{"id": 1, "state": "active", "lock": "unlocked", "winlogon": true}]})";
  }
  // The app lies at app_.
  winsystem::LauncherHooks AppHooks() {
    winsystem::LauncherHooks hooks;
    // Reads app_ through the fixture when called, so launcher copies that keep this hook must not
    // outlive the fixture.
    hooks.app_path = [this] { return app_.string(); };
    return hooks;
  }
  void TearDown() override {
    // The kill comes before waitpid, which blocks until the first process has ended and would
    // otherwise hang on one that runs until killed.
    launcher_.KillRUR();
    EXPECT_TRUE(WaitFor([] { return RURCount() == "0\n"; })) << RURCount();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    // The session and launch token are held outside the fixture and would carry over into the next
    // test.
    services::ResetSessionConfig();
    services::ResetUserLaunchToken();
  }

  // Must stay declared before app_, whose initializer reads the sysroot from it.
  const localgrpc::testing::Host& host_ = localgrpc::testing::SimulatedHost();
  fs::path app_ = fs::path(host_.sysroot) / "C/Program Files/Corvane Darera Vidodu/Corvane Darera Vidodu.exe";
  winsystem::Launcher launcher_{winsystem::RunCommand, "Darera vidodu executable not found", AppHooks()};
  // Set only by the test that spawns rur-sim directly; -1 makes TearDown skip the waitpid.
  pid_t pid_ = -1;
};

TEST_F(RURSim, LaunchedWithATokenItFetchesTheLaunchTokenAndLogsIt) {
  // The command line below names no --target, so rur-sim calls its fixed default, localhost:52025.
  // Outside the private network only the result of the inner run is checked.
  if (!localgrpc::testing::InPrivateNetwork()) {
    EXPECT_EQ(localgrpc::testing::RunInPrivateNetwork(), 0);
    return;
  }
  auto log = std::make_shared<directives::testing::RecordedLog>();
  auto logger = directives::testing::RecordingLogger(log);
  auto builder = token::NewTokenBuilder().value();
  auto session = std::make_shared<corvane::remote_assist_agent::SessionInfo>();
  session->set_session_id("s-42");
  // The same token goes into the session configuration and into the app's environment, from where
  // rur-sim sends it back as "jwt".
  std::string ipc_token = builder->GenerateJWT("s-42").value();
  services::NewSessionConfig(session, ipc_token);
  localgrpc::Server server(nullptr, std::make_shared<winsystem::Launcher>(launcher_), logger, host_.config_dir, nullptr,
                           builder, std::make_shared<services::SessionStateReader>());
  base::Status started = server.StartGRPCServer();
  // A base::Status holds a value only on failure.
  ASSERT_FALSE(started.has_value()) << started->message();

  // As the start workflow does: the app is launched before its launch token has been fetched.
  std::string command_line =
      winsystem::RURCommandLine({"s-42", "SESSION_MODE_SILENT", 42, "Ada Admin", "ada@example.com", "org-7"}) +
      " --send-sas";
  // The file may already hold earlier calls, so the test looks for growth rather than for content.
  const std::string sas_before = ReadFile(fs::path(host_.sysroot) / "sas.log");
  base::Status launched = launcher_.LaunchRUR(*logger, {1, true}, command_line,
                                              {{"ipctoken", ipc_token}, {"ddClientToken", "pub0"}});
  ASSERT_FALSE(launched.has_value()) << launched->message();
  // Gives rur-sim time to ask before the token exists. Whether that call waits in the server or is
  // told to ask again, the token set below ends it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  services::UpdateUserLaunchToken("launch-token-7");

  // This is the last line rur-sim writes on success, so once it is there the earlier ones are too.
  ASSERT_TRUE(WaitFor([] { return AppLogs().find("SendSas: done") != std::string::npos; })) << AppLogs();
  // The first process and its five copies.
  EXPECT_EQ(RURCount(), "6\n");
  auto tail = launcher_.UploadLatestLogFile("");
  ASSERT_TRUE(tail.ok()) << tail.error().message();
  // Numbering starts at "--args": the app gets no program path as argument 0, which is why rur-sim
  // finds its executable through /proc/self/exe.
  for (const char* line : {"argument 0: --args", "argument 1: --id=s-42", "argument 4: --sessioninitiatorname=Ada Admin",
                           "ipctoken: set", "ddClientToken: set", "launch token: launch-token-7", "SendSas: done"}) {
    EXPECT_NE(tail->find(line), std::string::npos) << line << "\n" << *tail;
  }
  EXPECT_EQ(tail->find(ipc_token), std::string::npos) << "the IPC token itself is not written down";
  EXPECT_GT(ReadFile(fs::path(host_.sysroot) / "sas.log").size(), sas_before.size());
  auto served = log->WithMessage("local grpc request successful");
  // The count is exact: an answer without a token must not be logged as successful, however often
  // rur-sim had to ask.
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0]["rpc.path"], localgrpc::kGetLaunchTokenPath);
  EXPECT_EQ(served[1]["rpc.path"], localgrpc::kSendSasPath);
}

// Other tests use rur-sim only to hold the app's six processes: it keeps them while the server
// does not answer, and also without a token.
TEST_F(RURSim, HoldsItsSixProcessesWhileTheServerNeverAnswers) {
  testsupport::SilentListener silent;
  std::string program = app_.string();
  std::string target = "--target=127.0.0.1:" + std::to_string(silent.port());
  std::string cert = "--cert=" + host_.cert_file;
  char* argv[] = {program.data(), target.data(), cert.data(), nullptr};
  // Any text that is not empty will do, since it only has to make rur-sim start calling.
  std::vector<std::string> variables{"ipctoken=some-token"};
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  // Pointers are taken only once `variables` is complete; growing it afterwards could move the
  // strings and leave them dangling.
  std::vector<char*> env;
  for (auto& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, env.data()), 0);

  // This line is written just before the first call, so the processes are counted with the client
  // already at work.
  ASSERT_TRUE(WaitFor([] { return AppLogs().find("calling GetLaunchToken at 127.0.0.1:") != std::string::npos; }))
      << AppLogs();
  ASSERT_TRUE(WaitFor([] { return RURCount() == "6\n"; })) << RURCount();
  // A second count after a pause shows that the six stay, not merely that they once started.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(RURCount(), "6\n");
  // With WNOHANG, 0 means the child exists and has not ended; an ended one would return its pid.
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "still running";
}

}  // namespace
