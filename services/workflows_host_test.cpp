// The workflows on the simulated host with the real monitor, launcher, API client, IPC token
// builder and shipping logger: rur-sim, installed beside this test as the assist app, is launched
// and killed as real processes; ra-sim serves the session API and the logs intake.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "http/client.h"
#include "common/environment/environment.h"
#include "platform/sysroot.h"
#include "internal/service/config/config.h"
#include "internal/service/config/install_path.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/monitor.h"
#include "services/ra_sim_test_support.h"
#include "services/session_masters.h"
#include "services/session_state.h"

namespace services::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads until the stream ends instead of asking for the size first, because files under /proc
// report a size of 0. A file that is missing or can't be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of NUL-separated texts (/proc/<pid>/cmdline, /proc/<pid>/environ).
std::vector<std::string> NulSeparated(const fs::path& path) {
  std::vector<std::string> items;
  std::string text = ReadFile(path);
  size_t start = 0;
  // Only text closed by a NUL counts: "a\0b\0" gives "a" and "b", and an unclosed rest is dropped.
  // An empty argument between two NULs is kept as an empty item, and an empty file gives no items.
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    items.push_back(text.substr(start, end - start));
  }
  return items;
}

// One running process of the assist app.
struct AppProcess {
  pid_t pid = 0;
  std::vector<std::string> args;  // as the program received them, its argv[0] first
  std::vector<std::string> environment;
};

// The condition is tested before the clock, so it runs at least once, even if it holds at once. It
// runs on the calling thread, so it may fill the caller's variables without a lock.
bool Polled(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Builds the workflows from real parts over a simulated machine, whose files lie under root_, and
// a simulated service, sim_. The session state and the app's processes outlive a single test, so
// both SetUp and TearDown clear them.
class WorkflowsOnTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionConfig();
    ResetUserLaunchToken();
    ResetWinConsoleSession();
    root_.Write("machine.json", R"({"console_session": 1, "sessions": [
        {"id": 1, "state": "active", "lock": "unlocked", "winlogon": true}]})");
    ASSERT_TRUE(fs::exists(app_path_)) << app_path_;
    // Ends an app left over from an earlier run; its processes would otherwise be counted by
    // WaitForInstance, which expects exactly six.
    launcher_->KillRUR();

    auto file_log = common::logging::NewLogger({common::logging::newFuncLoggerOption(
        [](common::logging::LoggerOptions& o) { o.out = std::make_shared<Discard>(); })});
    cfg_.UpdateFileLogger(file_log);
    cfg_.NewRemoteAssistAPI("Bearer", sim_.Base(), "tst", "api/v1/rasessions/", 5, 5s);
    ddlogger::Options options;
    // The intake, the settings and the session API all come from the one simulator, so its request
    // list holds the three kinds mixed; SessionRequests and ShippedItems pick theirs out by
    // target.
    options.intake_url = sim_.Base() + "api/v2/logs";
    options.settings_url = sim_.Base() + "ui-settings.json";
    options.token_cache_path = root_.Write("data/datadog_config.json", R"({"datadogClientToken":"pubdd0042"})");
    options.agent_config_path = root_.Write("cvagent.conf", R"({"systemKey":"SK-1"})");
    options.ca_file = sim_.ca_file();
    logger_ = ddlogger::NewLogger(base::Context(), cfg_, ddlogger::kServiceSource, ddlogger::kServiceName, options);

    auto api = NewRemoteAssistAPI(cfg_.RemoteAssist(), "SN-42",
                                  {.client = httpclient::NewClient({.ca_file = sim_.ca_file()}),
                                   .euBaseURL = sim_.Base("127.0.0.1")});
    auto builder = token::NewTokenBuilder();
    ASSERT_TRUE(builder.ok());
    // The workflows share launcher_ with the fixture, which uses it to end the app before and
    // after each test.
    masters_ = NewSessionMaster(SystemStateOf(std::make_shared<winsystem::Monitor>()), SystemLauncherOf(launcher_), api,
                                TokenBuilderOf(*builder));
  }

  void TearDown() override {
    // Goes first because it waits for the launch watches and log uploads still running; these
    // should not overlap the kill and the state resets below.
    masters_.reset();
    launcher_->KillRUR();
    EXPECT_TRUE(Polled([this] { return AppProcesses().empty(); })) << "the app is still running";
    ResetSessionConfig();
    ResetUserLaunchToken();
    ResetWinConsoleSession();
  }

  // Swallows the file log but reports every byte as written, so the logger sees no short write.
  struct Discard : common::logging::Writer {
    base::Result<size_t> Write(std::string_view data) override { return data.size(); }
  };

  base::Context Ctx() const { return ddlogger::NewContext(base::Context(), *logger_); }

  // The processes whose executable is the assist app, the first started (the one that is no
  // copy) first.
  std::vector<AppProcess> AppProcesses() const {
    std::vector<AppProcess> found;
    // The exe links in /proc name the resolved path, so the app's path must be resolved too; with
    // a symlink left in it no process would match.
    const fs::path app = fs::canonical(app_path_);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
      // The link can't be read for entries that are no process, or for processes that have already
      // exited, and these are passed over. The "self" entry does have one, but it names this
      // test's own program, so std::stoi below sees only numeric names.
      if (ec || exe != app) continue;
      AppProcess p;
      p.pid = std::stoi(entry.path().filename().string());
      p.args = NulSeparated(entry.path() / "cmdline");
      p.environment = NulSeparated(entry.path() / "environ");
      bool copy = std::find(p.environment.begin(), p.environment.end(), "RUR_SIM_CHILD=1") != p.environment.end();
      // Copies go to the back and the process without the marker to the front: met in the order
      // copy A, original B, copy C, the list becomes B, A, C. A process whose environment is still
      // empty passes for the original, which is why WaitForInstance also waits for every
      // environment to be filled.
      found.insert(copy ? found.end() : found.begin(), p);
    }
    return found;
  }

  // Waits until the six processes of one instance run, each past its start (a process still
  // being started shows no arguments or environment yet); the instance's processes.
  std::vector<AppProcess> WaitForInstance() {
    std::vector<AppProcess> processes;
    EXPECT_TRUE(Polled([&] {
      // Each round takes a new snapshot, and the last one is returned even when the wait times
      // out. That failure doesn't stop the test, so callers check the size before they index.
      processes = AppProcesses();
      return processes.size() == 6 && std::all_of(processes.begin(), processes.end(), [](const AppProcess& p) {
               return !p.args.empty() && !p.environment.empty();
             });
    })) << processes.size() << " processes";
    return processes;
  }

  // The requests of the session API (those of the logs intake and the settings left out).
  std::vector<Seen> SessionRequests(size_t count) {
    std::vector<Seen> session;
    Polled([&] {
      // The simulator's list is read from its beginning in every round, so the previous result
      // must go or requests would appear twice. The outcome of the wait is ignored: the result may
      // hold fewer than `count` requests after a timeout, or more, and callers compare the size
      // themselves.
      session.clear();
      for (auto& r : sim_.Requests(0)) {
        if (r.target.starts_with("/api/v1/rasessions/")) session.push_back(r);
      }
      return session.size() >= count;
    });
    return session;
  }

  // The log items shipped to the intake so far, once the logger has sent what it holds.
  std::vector<nlohmann::json> ShippedItems() {
    // Records still held by the logger have not reached the simulator yet; the wait for them is
    // bounded to 30 seconds.
    logger_->Flush(base::Context::WithTimeout(std::chrono::seconds(30)));
    std::vector<nlohmann::json> items;
    for (auto& r : sim_.Requests(0)) {
      if (r.target != "/api/v2/logs") continue;
      // One request can carry several records, so each body is read as a JSON array and its items
      // are joined into one list.
      for (auto& item : nlohmann::json::parse(r.body)) items.push_back(item);
    }
    return items;
  }

  static std::shared_ptr<const SessionInfo> Silent(const std::string& id) {
    auto info = std::make_shared<SessionInfo>();
    info->set_session_id(id);
    // The pieces form the token's JSON payload; for the id "s-1" it is {"sub":"s-1"}.
    info->set_token(Token(R"({"sub":")" + id + R"("})"));
    info->set_mode(SessionInfo::SESSION_MODE_SILENT);
    info->set_session_initiator_name("Ada Admin");
    info->set_session_initiator_email("ada@example.com");
    info->set_valid_until(1700000000);
    info->set_organization_id("org-7");
    return info;
  }

  // Members are built in this order and destroyed in reverse. root_ must exist before sysroot_
  // takes its path, and sysroot_ must be set before app_path_ is computed.
  config::TestDir root_;
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
  common::config::ScopedEnv api_key_{"DD_API_KEY", std::nullopt};
  common::config::ScopedEnv site_{"DD_SITE", std::nullopt};
  common::config::ScopedEnv intake_{"DD_LOGS_INTAKE_URL", std::nullopt};
  const fs::path app_path_ = config::GetWinRURInstallationPath();
  std::shared_ptr<winsystem::Launcher> launcher_ =
      std::make_shared<winsystem::Launcher>(winsystem::RunCommand, "Darera vidodu executable not found");
  // Declared before the logger and the workflows, so it is destroyed after them and still answers
  // requests they make while shutting down.
  RaSim sim_;
  config::Config cfg_;
  std::shared_ptr<ddlogger::Logger> logger_;
  std::shared_ptr<sessionMasters> masters_;
};

// One scenario in three steps, each building on the state the last one left. The simulator's
// requests add up across the steps: two after the first start, five after the second, and still
// five after the end.
TEST_F(WorkflowsOnTheHost, AStartASecondStartAndAnEnd) {
  // A silent start launches the app into the console session.
  ASSERT_EQ(masters_->UpdateSessionMaster(Ctx(), Silent("s-1")), std::nullopt);
  std::vector<AppProcess> first = WaitForInstance();
  ASSERT_EQ(first.size(), 6u);
  // The command line as Windows splits it: "--args" is the program's first argument.
  EXPECT_THAT(first[0].args,
              ElementsAre("--args", "--id=s-1", "--mode=SESSION_MODE_SILENT", "--validuntil=1700000000",
                          "--sessioninitiatorname=Ada Admin", "--sessioninitiatoremail=ada@example.com",
                          "--organizationid=org-7"));
  // The token is made anew for a start, so its text can't be written down here; the test compares
  // what the session config holds with what the process received.
  const std::string ipc_token = GetSessionConfig()->ipctoken();
  EXPECT_FALSE(ipc_token.empty());
  EXPECT_THAT(first[0].environment, ::testing::Contains("ipctoken=" + ipc_token));
  EXPECT_THAT(first[0].environment, ::testing::Contains("ddClientToken=pubdd0042"));
  EXPECT_THAT(first[0].environment, ::testing::Contains("DEDARU_SESSION_ID=1"));
  EXPECT_EQ(GetUserLaunchToken(), "ra-sim-launch-token-s-1");
  EXPECT_EQ(GetWinConsoleSession(), 1);
  auto requests = SessionRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/rasessions/s-1/master");
  EXPECT_EQ(requests[1].target, "/api/v1/rasessions/s-1/launchtoken");
  EXPECT_FALSE(fs::exists(root_.path() / "sas.log")) << "the console user is logged on";

  // A second start ends the first session with 307 and replaces the app.
  ASSERT_EQ(masters_->UpdateSessionMaster(Ctx(), Silent("s-2")), std::nullopt);
  std::vector<AppProcess> second = WaitForInstance();
  ASSERT_EQ(second.size(), 6u);
  EXPECT_THAT(second[0].args, ::testing::Contains("--id=s-2"));
  // Compares all 36 pairs of old and new processes, so a single survivor of the first instance
  // fails the test.
  for (const auto& old : first) {
    for (const auto& now : second) EXPECT_NE(old.pid, now.pid) << "a process of the first app still runs";
  }
  // The list still begins with the first start's two requests, so the second start's three are at
  // indexes 2 to 4: the end of s-1 comes before the two requests for s-2.
  requests = SessionRequests(5);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].target, "/api/v1/rasessions/s-1");
  // In a raw literal \n is a backslash and an n, which is how the JSON body writes the line break.
  // The text sought stops after the address, leaving the rest of the message open.
  EXPECT_THAT(requests[2].body, HasSubstr(R"("endReason":{"code":307,"message":"Your Darera Vidodu session has ended.\nAnother administrator (ada@example.com))"));
  EXPECT_EQ(requests[3].target, "/api/v1/rasessions/s-2/master");
  EXPECT_EQ(requests[4].target, "/api/v1/rasessions/s-2/launchtoken");
  EXPECT_EQ(GetUserLaunchToken(), "ra-sim-launch-token-s-2");

  // The end directive kills all six processes and ships the tail of the app's log.
  fs::path log_dir = platform::MapWindowsPath(winsystem::kRURLogDirectory);
  fs::create_directories(log_dir);
  std::string log;
  for (int i = 1; i <= 200; ++i) log += "app line " + std::to_string(i) + "\n";
  std::ofstream(log_dir / "main.log", std::ios::binary) << log;
  // rur-sim writes its own log there while it runs; this one is made the newest.
  fs::last_write_time(log_dir / "main.log", fs::file_time_type::clock::now() + std::chrono::hours(1));

  // The lambda is called on the spot to build the end directive inside the argument.
  ASSERT_EQ(masters_->EndSessionMaster(Ctx(), [] {
    EndSession end;
    end.set_session_id("s-2");
    return end;
  }()),
            std::nullopt);
  EXPECT_TRUE(Polled([this] { return AppProcesses().empty(); })) << "the app was not ended";
  EXPECT_FALSE(GetSessionConfig()->has_sessioninfo());
  EXPECT_EQ(GetUserLaunchToken(), "");
  // Unlike the session config and the launch token, the console session survives the end of a
  // session.
  EXPECT_EQ(GetWinConsoleSession(), 1);

  masters_.reset();  // waits for the upload
  std::string tail;
  // The tail expected is the 149 lines from 52 to 200, each with its line break. The comparison
  // below is for equality, so one line more or less fails.
  for (int i = 52; i <= 200; ++i) tail += "app line " + std::to_string(i) + "\n";
  nlohmann::json shipped;
  // The workflows' own log records reach the intake as well, so the upload is found by its text;
  // without a match `shipped` stays null.
  for (const auto& item : ShippedItems()) {
    if (item.value("message", "") == tail) shipped = item;
  }
  ASSERT_FALSE(shipped.is_null()) << "no log tail reached the intake";
  EXPECT_EQ(shipped.value("file_logs", ""), "true");
  EXPECT_EQ(shipped.value("mode", ""), "SESSION_MODE_SILENT");
  EXPECT_EQ(shipped.value("level", ""), "info");
  // The five earlier requests are already there, so this returns without waiting, and a sixth
  // would show in the size.
  EXPECT_EQ(SessionRequests(5).size(), 5u) << "the end made a request to the remote-assist service";
}

// Replaces the machine description from SetUp with one whose console session is connected but has
// no logged-on user. The start must still launch the app into session 1, and must send the
// sequence too.
TEST_F(WorkflowsOnTheHost, ASilentStartAtTheLogonScreenSendsTheSecureAttentionSequence) {
  root_.Write("machine.json", R"({"console_session": 1, "sessions": [
      {"id": 1, "state": "connected", "winlogon": true}]})");
  ASSERT_EQ(masters_->UpdateSessionMaster(Ctx(), Silent("s-1")), std::nullopt);
  std::vector<AppProcess> app = WaitForInstance();
  ASSERT_FALSE(app.empty());
  EXPECT_THAT(app[0].environment, ::testing::Contains("DEDARU_SESSION_ID=1"));
  // ReadFile gives an empty string for a missing file as well, so this covers both a log never
  // created and one left empty.
  EXPECT_EQ(ReadFile(root_.path() / "sas.log").empty(), false) << "no secure attention sequence";
  // SoftwareSASGeneration is the Windows policy value that permits software to raise the sequence.
  // Only its presence in the simulated registry is checked, not what it was set to.
  EXPECT_THAT(ReadFile(root_.path() / "registry.json"), HasSubstr("SoftwareSASGeneration"));
}

}  // namespace
}  // namespace services::testing
