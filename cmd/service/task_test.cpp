/*
 * Runs the real agent task against simulators and doubles and checks its order of steps, its log
 * lines, its handling of directives and how it stops. The fixture fills a set of step
 * replacements, and each test adjusts them and the failure counters before the task is made, since
 * the task takes its own copy of the steps. Start then runs on another thread while the test
 * watches the noted step names, the captured logs and the requests that reached the simulators. A
 * second fixture puts the service runner between test and task, so that stops arrive as service
 * control requests and show up as status reports.
 */
#include "cmd/service/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/service/dial_test_support.h"
#include "http/client.h"
#include "internal/svcmgr/task_runner.h"
#include "internal/svcmgr/test_support.h"
#include "localgrpc/test_support.h"
#include "services/ra_sim_test_support.h"
#include "services/workflow_test_support.h"
#include "tests/support/test_server.h"
#include "tools/cva-sim/test_client.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using services::testing::Eventually;
using services::testing::State;

// Long enough that a wait which Stop did not end makes the test fail by its bound.
constexpr std::chrono::hours kForever{1};
// How long a test grants Start and Stop to return; they normally take milliseconds.
constexpr std::chrono::seconds kBound{20};

// Lets the subscribe step succeed without registering anything; the step that returns it ignores
// its queue, so no session message arrives through it.
class NoSubscription : public platform::SessionSubscription {};

// A session whose token carries no claims, so that its requests go to the configured base URL.
std::shared_ptr<const services::SessionInfo> SessionFor(const std::string& id) {
  // Works on a copy, so that changing the token leaves the helper's own session as it was.
  auto info = std::make_shared<services::SessionInfo>(*services::testing::Session(id));
  info->set_token(services::testing::Token(R"({"sub":"admin"})"));
  return info;
}

// The agent task over the workflow doubles (the Windows machine and the assist app), with cva-sim
// as the device agent, ra-sim as the remote-assist service and the local IPC server on a free
// port. Each step of Start notes its name in Steps(); the shipping logger's records and the file
// log are captured.
class TaskTest : public services::testing::WorkflowTest {
 protected:
  // Every replacement must be in place before the task is constructed. The lambdas capture the
  // fixture, so the counters and the dial error they read are the fixture's own, not copies.
  void SetUp() override {
    WorkflowTest::SetUp();
    localgrpc::testing::SimulatedHost();
    steps_.loadConfig = [this](std::shared_ptr<common::logging::Logger> file_logger) {
      Step("config");
      // Each failing load uses up one count: with 3, the step is noted four times, three loads
      // return the error and the fourth returns a usable configuration.
      if (config_failures_ > 0) {
        --config_failures_;
        return config::NewResult{std::make_shared<config::Config>(),
                                 base::Error("failed to load common TLS client configuration: could not load ca")};
      }
      auto cfg = std::make_shared<config::Config>();
      // Passes on the logger that the task handed in, as the production load does, and points the
      // remote-assist API at ra-sim.
      cfg->UpdateFileLogger(file_logger);
      cfg->NewRemoteAssistAPI("Bearer", ra_.Base(), "tst", "api/v1/rasessions/", 1, 0s);
      return config::NewResult{cfg, std::nullopt};
    };
    // Replaces the pause of 5 seconds, so that a test with several failed loads still ends
    // quickly.
    steps_.configRetry = 10ms;
    steps_.newLogger = [this](const config::Config&) {
      Step("logger");
      // Hands out the fixture's logger, whose records the tests read back.
      return logger_;
    };
    steps_.hostName = [] { return std::string("desk-7"); };
    steps_.agentStatus = [this](const winsystem::Monitor&) -> base::Status {
      Step("agent");
      // Works like the configuration counter: a value of 2 gives two failed checks and then a good
      // one, so "agent" is noted three times.
      if (agent_down_ > 0) {
        --agent_down_;
        return base::Error("CVA Service (corvane-agent.exe) not running");
      }
      return std::nullopt;
    };
    steps_.agentCheck = 10ms;
    // Ignores the client settings and returns the simulator's ready channel. A test that needs the
    // behaviour of the service's own dialling has to replace this step.
    steps_.dial = [this](const std::shared_ptr<const common::config::Client>&)
        -> base::Result<std::shared_ptr<grpc::ChannelInterface>> {
      Step("dial");
      if (dial_error_) return base::Error(*dial_error_);
      return std::shared_ptr<grpc::ChannelInterface>(agent_.Channel());
    };
    // The HTTP client gets ra-sim's CA file, which it needs to accept the simulator's certificate.
    steps_.api.client = httpclient::NewClient({.ca_file = ra_.ca_file()});
    steps_.newTokenBuilder = [this] {
      Step("token builder");
      return token::NewTokenBuilder();
    };
    // The real launcher is asked only for the failure message that the task gave it; the workflows
    // get the doubles, so no real app is started.
    steps_.workflowSystem = [this](std::shared_ptr<winsystem::Monitor>, std::shared_ptr<winsystem::Launcher> launcher) {
      Step("workflow system");
      launcher_message_ = launcher->RurLaunchFailureMessage();
      return WorkflowSystem{monitor_, launcher_};
    };
    // Takes the pauses out of the session workflows.
    steps_.sessions.sleep = [](std::chrono::milliseconds) {};
    // Keeps the gap short between a failed directive stream and the next one, which the test of
    // the oversized directive waits for.
    steps_.directives.reconnectTick = 20ms;
    steps_.localServer.listen_address = "127.0.0.1:0";
    steps_.subscribe = [this](platform::SessionMessageQueue&)
        -> base::Result<std::unique_ptr<platform::SessionSubscription>> {
      Step("subscribe");
      return std::unique_ptr<platform::SessionSubscription>(std::make_unique<NoSubscription>());
    };
  }

  // The order matters: the task may be destroyed only after Start has returned, and Start serves
  // until Stop. A test that has already fetched Start's result leaves the future invalid, hence
  // the check before waiting. Stop may be the second one here, after the test's own.
  void TearDown() override {
    if (task_) {
      task_->Stop(base::Context::Background());
      if (start_.valid()) start_.wait();
      task_.reset();
    }
    WorkflowTest::TearDown();
  }

  // Takes the lock because steps are noted on the task's threads while the test thread reads them.
  void Step(const std::string& name) {
    std::lock_guard lock(steps_mu_);
    step_names_.push_back(name);
  }
  // Returns a copy made under the lock, so the caller can compare it while Start goes on adding
  // names.
  std::vector<std::string> Steps() {
    std::lock_guard lock(steps_mu_);
    return step_names_;
  }
  size_t StepCount(const std::string& name) {
    std::lock_guard lock(steps_mu_);
    return static_cast<size_t>(std::count(step_names_.begin(), step_names_.end(), name));
  }

  // Runs Start on a task of its own.
  void RunStart() {
    // The task copies the steps here, so a later change to a step or pause has no effect on it.
    // The plain counters are then used by Start's thread without a lock, so tests set them before
    // this call.
    task_ = std::make_unique<task>(file_log_.logger(), steps_);
    start_ = std::async(std::launch::async, [this] { return task_->Start(); });
  }
  // Whether Start has returned within kBound.
  bool StartReturns() { return start_.wait_for(kBound) == std::future_status::ready; }
  // Fetching the result empties the future, so call this once per start. While the task serves,
  // Start returns only after a stop, so stop first unless a step is meant to fail.
  base::Status StartResult() {
    EXPECT_TRUE(StartReturns()) << "Start did not return";
    return start_.get();
  }
  // Waits until the task serves: its directive stream from the device agent is open.
  void WaitUntilServing() { ASSERT_TRUE(agent_.agent.WaitForOpenStreams(1, kBound)); }

  // Stops the task as the service runner does, with a context of 5 seconds; the time Stop took.
  std::chrono::milliseconds StopTask(const std::string& phase) {
    auto begin = std::chrono::steady_clock::now();
    // Stop runs on a thread of its own, so that a Stop that hangs is noticed at the bound instead
    // of silently blocking the test thread.
    auto stopped = std::async(std::launch::async, [this] { return task_->Stop(base::Context::WithTimeout(5s)); });
    EXPECT_EQ(stopped.wait_for(kBound), std::future_status::ready) << "Stop did not return";
    EXPECT_FALSE(stopped.get().has_value());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::cout << "Stop " << phase << ": " << took.count() << " ms\n";
    return took;
  }

  TaskSteps steps_;
  svcmgr::testing::LogCapture file_log_;
  services::testing::RaSim ra_;
  cvasim::AgentFixture agent_;
  // How many of the coming configuration loads fail.
  int config_failures_ = 0;
  // How many of the coming device agent checks fail.
  int agent_down_ = 0;
  // When set, the dial step fails with this text.
  std::optional<std::string> dial_error_;
  std::string launcher_message_;
  // Guards step_names_.
  std::mutex steps_mu_;
  std::vector<std::string> step_names_;
  std::unique_ptr<task> task_;
  // Start's result: from the async call in RunStart, or from the observing task's promise when the
  // runner calls Start.
  std::future<base::Status> start_;
};

TEST_F(TaskTest, StartBuildsEverythingInOrderAndServesBothDirectives) {
  // Two failed checks and a good one account for the three "agent" entries expected below.
  agent_down_ = 2;
  RunStart();
  WaitUntilServing();
  EXPECT_EQ(agent_.agent.registrations(), std::vector<std::string>{"corvane.remote_assist_agent"});
  // The open directive stream does not prove that the session monitor has subscribed yet, so this
  // is waited for separately before the steps are compared.
  ASSERT_TRUE(Eventually([this] { return StepCount("subscribe") == 1; }));
  EXPECT_EQ(Steps(), (std::vector<std::string>{"config", "logger", "agent", "agent", "agent", "dial", "token builder",
                                               "workflow system", "subscribe"}));
  EXPECT_EQ(launcher_message_, "Darera vidodu executable not found");
  ASSERT_TRUE(Eventually([this] { return Logged("calling register session notification..."); }));
  // The exact list also shows that two failed agent checks produced one log line, not two.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"starting task", "could not connect to agent",
                                                  "local grpc server start succesful",
                                                  "calling register session notification..."}));
  EXPECT_EQ(Record("could not connect to agent").value("error", ""), "CVA Service (corvane-agent.exe) not running");
  EXPECT_TRUE(file_log_.Messages().empty());

  agent_.agent.SendStart(*SessionFor("s1"));
  // The launch token is requested after the join, so its arrival in the state shows that both
  // calls have been made.
  ASSERT_TRUE(Eventually([] { return services::testing::CurrentState().launch_token == "ra-sim-launch-token-s1"; }));
  EXPECT_EQ(services::testing::CurrentState(), (State{"s1", 1, "ra-sim-launch-token-s1"}));
  EXPECT_EQ(Record("Received New Session Directive").value("rpc.path", ""), kUpdateSessionMasterPath);
  auto requests = ra_.Requests(2);
  EXPECT_EQ(requests[0].target, "/api/v1/rasessions/s1/master");
  EXPECT_EQ(requests[1].target, "/api/v1/rasessions/s1/launchtoken");

  agent_.agent.SendEnd("s1");
  ASSERT_TRUE(Eventually([] { return services::testing::CurrentState().session.empty(); }));
  EXPECT_EQ(Record("received session end request").value("rpc.path", ""), kEndSessionMasterPath);

  // Must come before the result is fetched, because Start goes on serving until it is stopped.
  StopTask("while serving");
  EXPECT_FALSE(StartResult().has_value());
}

TEST_F(TaskTest, ADirectiveOverTheLimitFailsItsStreamAndTheNextDirectiveIsServed) {
  // Dials through the service's own connectForPlatform instead of taking the simulator's channel,
  // so that the receive limit under test is the one the service runs with.
  steps_.dial = [this](const std::shared_ptr<const common::config::Client>&)
      -> base::Result<std::shared_ptr<grpc::ChannelInterface>> {
    Step("dial");
    auto channel = connectForPlatform(*Settings({{"cacert", agent_.files.ca_cert}},
                                                {{"target", agent_.target()}, {"server_name", "localhost"}}));
    if (!channel.ok()) return channel.error();
    return std::shared_ptr<grpc::ChannelInterface>(*channel);
  };
  RunStart();
  WaitUntilServing();
  const std::string too_big(2 * kMaxDirectiveBytes, 'x');
  // The returned 1 says that the message went out on one open stream; with no stream the later
  // expectations would mean nothing.
  ASSERT_EQ(agent_.agent.SendRaw(kUpdateSessionMasterPath, too_big), 1u);
  ASSERT_TRUE(Eventually([this] { return Logged("cannot receive response: "); }));
  // The refusal comes from gRPC while receiving, before any decoding, so the whole stream fails
  // and not just this one directive.
  EXPECT_THAT(Record("cannot receive response: ").value("error", ""), ::testing::HasSubstr("larger than max"));
  EXPECT_FALSE(Logged("Received New Session Directive")) << "the oversized directive reached its handler";

  // Waits for the second registration, which is the reopened stream. A directive sent earlier
  // could find no stream to travel on.
  ASSERT_TRUE(agent_.WaitForEvents("registration ", 2));
  agent_.agent.SendStart(*SessionFor("s1"));
  ASSERT_TRUE(Eventually([] { return services::testing::CurrentState().launch_token == "ra-sim-launch-token-s1"; }));
}

TEST_F(TaskTest, AnUndecodablePayloadOnABoundPathIsLoggedAsTheDirectivesFailure) {
  RunStart();
  WaitUntilServing();
  // A field of wire type 7, which does not exist.
  ASSERT_EQ(agent_.agent.SendRaw(kUpdateSessionMasterPath, std::string("\x0f\x01", 2)), 1u);
  // Here the message arrives intact and only its decoding fails, so the failure is logged for the
  // directive with its path, unlike the oversized one, which breaks the stream.
  ASSERT_TRUE(Eventually([this] { return Logged("failed to handle the payload."); }));
  nlohmann::json failed = Record("failed to handle the payload.");
  EXPECT_EQ(failed.value("error", ""), "cannot parse corvane.remote_assist_agent.SessionInfo: invalid wire-format data");
  EXPECT_EQ(failed.value("code", ""), "Unknown");
  EXPECT_EQ(failed.value("rpc.path", ""), kUpdateSessionMasterPath);
  // Decoding comes before the handler, so the handler's first log line must be absent.
  EXPECT_FALSE(Logged("Received New Session Directive"));
}

class HostFieldsTest : public TaskTest {
 protected:
  // The host fields of the shipping logger once Start waits for the device agent, with `host` as
  // the host name.
  ddlogger::Fields HostFieldsWith(const std::string& host) {
    steps_.hostName = [host] { return host; };
    // At 10 ms a check, 1000 failures hold Start in the agent wait for at least 10 seconds, so the
    // logger's fields can be read while nothing later in Start changes them. TearDown's Stop ends
    // the wait.
    agent_down_ = 1000;
    RunStart();
    EXPECT_TRUE(Eventually([this] { return StepCount("agent") > 0; }));
    ddlogger::Fields host_fields;
    for (const auto& [name, value] : logger_->CurrentFields()) {
      // Level and error are not host fields; leaving them out allows an exact comparison with the
      // expected set.
      if (name != "level" && name != "error") host_fields[name] = value;
    }
    return host_fields;
  }
};

TEST_F(HostFieldsTest, AHostNameAddsTheHostFields) {
  // The pid is this test process's own, because the task runs inside it.
  EXPECT_EQ(HostFieldsWith("desk-7"), (ddlogger::Fields{{"user_host_name", "desk-7"},
                                                        {"uid", "-1"},
                                                        {"pid", std::to_string(platform::ProcessId())},
                                                        {"hostname", "desk-7"},
                                                        {"os_family", "windows"}}));
  // Shows that the host fields are added before the first line is logged.
  EXPECT_EQ(Record("starting task").value("hostname", ""), "desk-7");
}

TEST_F(HostFieldsTest, WithoutAHostNameOnlyTheOSFamilyIsAdded) {
  // An empty name drops the user, uid, pid and host entries together; none of them appears with an
  // empty value.
  EXPECT_EQ(HostFieldsWith(""), (ddlogger::Fields{{"os_family", "windows"}}));
}

TEST_F(TaskTest, TheFirstConfigurationFailureGoesToTheFileLogAndTheRetriesAreSilent) {
  config_failures_ = 3;
  RunStart();
  WaitUntilServing();
  // Three failed loads and the one that succeeds.
  EXPECT_EQ(StepCount("config"), 4u);
  // One entry for three failures: the second and third leave no trace in the file log.
  EXPECT_EQ(file_log_.Messages(), std::vector<std::string>{"dedaru start task failed.could not load dedaru config "});
  EXPECT_EQ(file_log_.Entries().at(0).value("error", ""),
            "failed to load common TLS client configuration: could not load ca");
  EXPECT_EQ(file_log_.Entries().at(0).value("level", ""), "error");
}

TEST_F(TaskTest, TheDeviceAgentWaitLogsOnceAndChecksAgainUntilTheAgentIsUp) {
  agent_down_ = 5;
  RunStart();
  WaitUntilServing();
  // Five failed checks and the good one.
  EXPECT_EQ(StepCount("agent"), 6u);
  int lines = 0;
  // Adds 1 for each matching message, since the comparison converts to 0 or 1.
  for (const std::string& m : Messages()) lines += m == "could not connect to agent";
  EXPECT_EQ(lines, 1);
}

// Hands Start and Stop to the task and tells when Start has returned, with what.
class ObservedTask : public svcmgr::Task {
 public:
  // Keeps references only, so the task and the promise must outlive this object.
  ObservedTask(task& inner, std::promise<base::Status>& returned) : inner_(inner), returned_(returned) {}
  base::Status Start() override {
    base::Status result = inner_.Start();
    // Gives the test Start's result while the runner still receives it as the return value. A
    // promise can be fulfilled once, so Start may be called once per object.
    returned_.set_value(result);
    return result;
  }
  base::Status Stop(const base::Context& ctx) override { return inner_.Stop(ctx); }

 private:
  task& inner_;
  std::promise<base::Status>& returned_;
};

// The task under the service runner, as the service host runs it.
class TaskUnderRunnerTest : public TaskTest {
 protected:
  void RunUnderRunner() {
    task_ = std::make_unique<task>(file_log_.logger(), steps_);
    observed_ = std::make_unique<ObservedTask>(*task_, start_returned_);
    // Feeds the same future that RunStart would, so StartResult and the base TearDown work
    // unchanged under the runner.
    start_ = start_returned_.get_future();
    runner_ = std::make_unique<svcmgr::taskRunner>("DEDAru", *observed_, runner_log_.logger(), event_log_,
                                                   svcmgr::RealClock(), svcmgr::Timing{});
    // Execute returns only once the service has stopped, so it needs a thread of its own.
    execute_ = std::async(std::launch::async, [this] { return runner_->Execute({"DEDAru"}, requests_, changes_); });
    // Takes the two start reports off the channel, so that the next one a test reads belongs to
    // the stop. Running is reported while Start may still be waiting or wiring, which the tests
    // that stop early rely on.
    ASSERT_EQ(NextStatus().state, svcmgr::kStartPending);
    ASSERT_EQ(NextStatus().state, svcmgr::kRunning);
  }

  // Takes one report off the channel, so the order of calls is the order checked. On a timeout it
  // records a failure and returns a default status, which lets the caller's comparison go on.
  svcmgr::ServiceStatus NextStatus() {
    std::optional<svcmgr::ServiceStatus> status = changes_.ReceiveFor(kBound);
    EXPECT_TRUE(status.has_value()) << "no status report";
    return status.value_or(svcmgr::ServiceStatus{});
  }

  // Asks the runner to stop: it reports stop pending, then stopped, and returns.
  void StopThroughRunner(const std::string& phase) {
    auto begin = std::chrono::steady_clock::now();
    // From here the reports must be stop pending and then stopped, with nothing in between.
    requests_.Send(svcmgr::ChangeRequest{.cmd = svcmgr::kControlStop});
    EXPECT_EQ(NextStatus().state, svcmgr::kStopPending);
    EXPECT_EQ(NextStatus().state, svcmgr::kStopped);
    ASSERT_EQ(execute_.wait_for(kBound), std::future_status::ready);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::cout << "stop " << phase << ": stopped reported after " << took.count() << " ms\n";
    // The runner logs this line when Stop returns an error, so its absence checks Stop's result.
    EXPECT_EQ(runner_log_.Count("failed to stop service: "), 0);
  }

  void TearDown() override {
    // True when a test ended early with the runner still active. The runner calls into the task,
    // so it must have finished before the base TearDown destroys the task.
    if (execute_.valid() && execute_.wait_for(0s) != std::future_status::ready) {
      requests_.Send(svcmgr::ChangeRequest{.cmd = svcmgr::kControlStop});
      execute_.wait();
    }
    TaskTest::TearDown();
    // The runner refers to the observing task, so it goes first.
    runner_.reset();
    observed_.reset();
  }

  // Fulfilled by the observing task when Start returns.
  std::promise<base::Status> start_returned_;
  std::unique_ptr<ObservedTask> observed_;
  svcmgr::testing::LogCapture runner_log_;
  svcmgr::EventLog event_log_;
  // Control requests from the test to the runner.
  svcmgr::Channel<svcmgr::ChangeRequest> requests_;
  // Status reports from the runner to the test.
  svcmgr::Channel<svcmgr::ServiceStatus> changes_;
  std::unique_ptr<svcmgr::taskRunner> runner_;
  std::future<std::pair<bool, uint32_t>> execute_;
};

TEST_F(TaskUnderRunnerTest, StopDuringTheConfigurationRetries) {
  config_failures_ = 1000;
  // With a pause of an hour, Start can return within the test's bound only if Stop wakes it.
  steps_.configRetry = kForever;
  RunUnderRunner();
  // The second load is expected without the long pause before it; the pause that Stop has to end
  // comes after that load.
  ASSERT_TRUE(Eventually([this] { return StepCount("config") == 2; }));
  StopThroughRunner("during the configuration retries");
  EXPECT_FALSE(StartResult().has_value());
  // No "logger" entry: a stop during the retries ends Start before anything else is built.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"config", "config"}));
}

TEST_F(TaskUnderRunnerTest, StopDuringTheDeviceAgentWait) {
  agent_down_ = 1000;
  steps_.agentCheck = kForever;
  RunUnderRunner();
  // After the first failed check Start sits in the hour-long pause, so the count stays at 1 until
  // the stop.
  ASSERT_TRUE(Eventually([this] { return StepCount("agent") == 1; }));
  StopThroughRunner("during the device-agent wait");
  EXPECT_FALSE(StartResult().has_value());
  EXPECT_EQ(Steps(), (std::vector<std::string>{"config", "logger", "agent"}));
}

TEST_F(TaskUnderRunnerTest, StopDuringTheWiringEndsStartBeforeItServes) {
  // The first latch tells the test that Start is inside the token builder step; the second keeps
  // it there until the stop is under way.
  std::latch entered(1), release(1);
  steps_.newTokenBuilder = [&] {
    Step("token builder");
    entered.count_down();
    release.wait();
    return token::NewTokenBuilder();
  };
  RunUnderRunner();
  entered.wait();
  // The step goes on a moment after the stop began; Stop waits for Start to return.
  std::thread releaser([&release] {
    // The delay puts the release after the stop request. A Stop that did not wait for Start would
    // be reported within milliseconds, while the latch is still closed.
    std::this_thread::sleep_for(200ms);
    release.count_down();
  });
  StopThroughRunner("during the wiring");
  // The latch is open only after the 200 ms have passed, so this holds only if the stopped report
  // came later than that.
  EXPECT_TRUE(release.try_wait()) << "the stop was reported before Start had returned";
  releaser.join();
  EXPECT_FALSE(StartResult().has_value());
  // The workflow system is still built after the release, but "subscribe" is missing: the stop
  // takes effect before the servers and the session monitor start.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"config", "logger", "agent", "dial", "token builder",
                                               "workflow system"}));
  EXPECT_TRUE(agent_.agent.registrations().empty());
  EXPECT_FALSE(Logged("local grpc server start succesful"));
}

TEST_F(TaskUnderRunnerTest, StopWhileServing) {
  RunUnderRunner();
  WaitUntilServing();
  StopThroughRunner("while serving");
  EXPECT_FALSE(StartResult().has_value());
  // Start returning without an error is normal after a stop, and the runner must not report it as
  // an unexpected end.
  EXPECT_EQ(runner_log_.Count("service unexpectedly quit without error"), 0);
}

TEST_F(TaskUnderRunnerTest, StopWhileAHandlerWaitsForTheRemoteAssistServiceAbortsItsCall) {
  // The join is held for 60 seconds, well beyond the 20 seconds granted to each wait, so the test
  // passes only if Stop aborts the call.
  ra_.Script("POST /api/v1/rasessions/(.+)/master", {ddlogger::DelayAnswer(60s)});
  RunUnderRunner();
  WaitUntilServing();
  agent_.agent.SendStart(*SessionFor("s1"));
  ASSERT_TRUE(Eventually([this] { return Logged("joining the session from dedaru"); }));
  std::this_thread::sleep_for(200ms);  // the join on its way to ra-sim
  StopThroughRunner("while a handler waits for a join that ra-sim holds for 60 s");
  EXPECT_FALSE(StartResult().has_value());
  // Stop waited for the handler: the join ended at once, and the end of the session still reached
  // the remote-assist service, after which the app was ended within the stop's bound.
  EXPECT_THAT(Record("Error in Join API call").value("error", ""), ::testing::HasSubstr("context canceled"));
  // The abort must hit the join only: the request that ends the session afterwards has to get
  // through.
  EXPECT_FALSE(Logged("error in EndSession API call "));
  EXPECT_THAT(Record("failed to handle the payload.").value("error", ""),
              ::testing::StartsWith("unable to join session "));
  // (ra-sim records a request once it has answered it: the join it holds is not among them yet.)
  auto requests = ra_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/api/v1/rasessions/s1");
  EXPECT_THAT(requests[0].body, ::testing::HasSubstr(R"("endReason":{"code":305,)"));
  std::vector<std::string> events = Events();
  // Exactly one kill: the failed join still cleans up the app, and does so once.
  EXPECT_EQ(std::count(events.begin(), events.end(), "kill within 2000 ms"), 1) << ::testing::PrintToString(events);
}

enum class FailingStep { kDial, kTokenBuilder, kLocalServer };

// Builds on the runner fixture because the point is what the service does after Start has failed,
// not just the error itself.
class FailedStartUpTest : public TaskUnderRunnerTest, public ::testing::WithParamInterface<FailingStep> {};

// A start-up step that fails ends Start with its error, which the runner logs; the service stays
// up and stoppable, and no directive is taken.
TEST_P(FailedStartUpTest, LeavesTheServiceRunningAndStoppableWithoutTakingDirectives) {
  // Occupies a port for the whole test, so that the local server's attempt to bind to it fails.
  testsupport::SilentListener taken;
  const std::string taken_address = "127.0.0.1:" + std::to_string(taken.port());
  std::string logged;  // the shipping logger's error line
  std::string want;    // Start's error; empty: the listener's
  switch (GetParam()) {
    case FailingStep::kDial:
      dial_error_ = "invalid target for the device agent: nowhere";
      logged = "could not connect to agent";
      // Start puts its own prefix before the step's error, so both parts are checked.
      want = "could not connect to agent: invalid target for the device agent: nowhere";
      break;
    case FailingStep::kTokenBuilder:
      steps_.newTokenBuilder = [] { return base::Result<std::shared_ptr<token::Builder>>(base::Error("no entropy")); };
      logged = "could not init token builder";
      // The returned error and the logged line are worded differently for this step, so they are
      // compared separately.
      want = "could not init to agent: no entropy";
      break;
    case FailingStep::kLocalServer:
      steps_.localServer.listen_address = taken_address;
      logged = "Unable to start localGRPC Server ";
      break;
  }
  RunUnderRunner();
  // No stop is needed first: a failed step makes Start return by itself.
  base::Status err = StartResult();
  ASSERT_TRUE(err.has_value());
  if (want.empty()) {
    // The rest of the message is the system's own bind error, so only the part up to it is
    // compared, and the logged error is checked against the whole text.
    EXPECT_THAT(err->message(), ::testing::StartsWith("listen tcp " + taken_address + ": bind: "));
    EXPECT_EQ(Record(logged).value("error", ""), err->message());
  } else {
    EXPECT_EQ(err->message(), want);
    EXPECT_NE(Record(logged).value("error", ""), "");
  }
  ASSERT_TRUE(runner_log_.WaitFor("failed service: " + err->message()));
  EXPECT_TRUE(agent_.agent.registrations().empty());
  // The result 0 means that the directive reached no stream.
  EXPECT_EQ(agent_.agent.SendStart(*SessionFor("s1")), 0u);
  // The failed Start has not ended the service: the runner still answers with stop pending and
  // then stopped.
  StopThroughRunner("after a failed start-up");
}

// Runs the test once for each failing step.
INSTANTIATE_TEST_SUITE_P(Steps, FailedStartUpTest,
                         ::testing::Values(FailingStep::kDial, FailingStep::kTokenBuilder, FailingStep::kLocalServer));

}  // namespace
}  // namespace service
