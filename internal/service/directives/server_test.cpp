/*
 * Drives a directive server against a simulated device agent over a TLS channel and checks which
 * registrations reach the agent, which log records appear and when Run, Stop and the destructor
 * return. A ServerFixture ties together the agent, a recording logger, the channel and the server,
 * and runs Server::Run on a task of its own. Tests bind their handlers before Run, wait for an
 * open stream, then make the agent send, close, refuse or go away. Pauses are shortened where a
 * test has to sit through them and stretched to an hour where the server has to stay in one phase.
 */
#include "internal/service/directives/server.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "common/base/format.h"
#include "common/base/panic.h"
#include "internal/service/directives/test_log.h"
#include "tools/cva-sim/test_client.h"

namespace directives {
namespace {

using namespace std::chrono_literals;
using corvane::remote_assist_agent::SessionInfo;
using testing::RecordedLog;

// kPackage is what Run registers for; the two paths serve both as binding keys and as the value
// expected in the record field rpc.path.
constexpr char kPackage[] = "corvane.remote_assist_agent";
constexpr char kStartPath[] = "/corvane.remote_assist_agent.SessionMasters/UpdateSessionMaster";
constexpr char kEndPath[] = "/corvane.remote_assist_agent.SessionMasters/EndSessionMaster";

// A channel to the agent that retries a failed connection quickly.
std::shared_ptr<grpc::Channel> QuickChannel(const cvasim::AgentFixture& f) {
  // The agent's certificate is checked against the CA file of the fixture, and the name in it
  // against "localhost" instead of the host in the target.
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = cvasim::ReadAll(f.files.ca_cert);
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  // gRPC's default backoff starts at about a second and grows to minutes, so a channel that had
  // failed a few times would notice a returning agent late. Between 50 and 200 ms keeps the Down
  // and Up tests short.
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 50);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
  return grpc::CreateCustomChannel(f.target(), grpc::SslCredentials(tls), args);
}

// A directive server on a channel to a cva-sim agent, with short pauses and its own older-agent
// flag; its log records are kept.
class ServerFixture {
 public:
  // The initializers use members declared earlier: the logger needs the log, and the channel needs
  // the running agent. Reordering the member declarations would change the order of construction,
  // whatever the order written here.
  explicit ServerFixture(Options options = ShortPauses())
      : log(std::make_shared<RecordedLog>()),
        logger(testing::RecordingLogger(log)),
        channel(QuickChannel(agent)) {
    // A null flag would select the process-wide one, and a report made in one test would then
    // silence the message in the next. This overwrites whatever the caller put into the options.
    options.olderAgentReported = &olderAgentReported;
    server = NewServer(channel, logger, options);
  }
  // Also runs after a test that has stopped the server itself: a second Stop is expected to
  // succeed as well. Tests that reset `server` to exercise its destructor skip this step.
  ~ServerFixture() {
    if (server != nullptr) {
      EXPECT_TRUE(Stop());
    }
    // Comes after the Stop above, so that a failed stop also prints the records and events.
    if (::testing::Test::HasFailure()) {
      for (const auto& r : log->Records()) std::cerr << "log record: " << r.dump() << "\n";
      for (const auto& e : agent.Events()) std::cerr << "agent event: " << e << "\n";
    }
  }

  static Options ShortPauses() {
    // The other pauses keep their production values: failedStreamPauseFirst stays at 3 s and
    // quickEndPauseFirst at 100 ms, unless a test sets them itself.
    Options options;
    options.reconnectTick = 20ms;
    options.reconnectLimit = 60s;
    options.unimplementedPause = 200ms;
    return options;
  }

  // Runs the server on a task of its own.
  void Run() {
    // A future from std::async blocks in its destructor until the task has returned. As `running`
    // is the last member, it is destroyed first, so Run has ended before the server goes away with
    // the fixture.
    running = std::async(std::launch::async, [this] { return server->Run(kPackage); });
  }
  // Runs the server and waits until its stream is open.
  void RunAndWaitForStream() {
    // A failed ASSERT returns from this helper and not from the calling test, which then goes on
    // and fails at its own checks.
    Run();
    ASSERT_TRUE(agent.agent.WaitForOpenStreams(1, 60s));
  }
  // Stops the server; true when Stop and Run returned within the time limit, both without error.
  // Stop itself is granted twice that time.
  bool Stop(std::chrono::seconds within = 30s) {
    // With the default of 30 s, Stop gets a context of 60 s. A Stop that hangs is therefore seen
    // as a timeout below, and not mistaken for success because its context ran out and it returned
    // no error. On such a timeout the future's destructor still waits for Stop to come back.
    auto stopping = std::async(std::launch::async, [this, within] {
      return server->Stop(base::Context::WithTimeout(2 * within));
    });
    if (stopping.wait_for(within) != std::future_status::ready) return false;
    if (stopping.get().has_value()) return false;
    // The future is not valid when Run was never started or when its result has been taken, for
    // example by an earlier call of this function.
    if (!running.valid()) return true;
    if (running.wait_for(within) != std::future_status::ready) return false;
    return !running.get().has_value();
  }

  // Members are destroyed in reverse order, so the agent, the logger and the flag outlive the
  // server that uses them.
  cvasim::AgentFixture agent;
  std::shared_ptr<RecordedLog> log;
  std::shared_ptr<ddlogger::Logger> logger;
  std::shared_ptr<grpc::Channel> channel;
  std::atomic<bool> olderAgentReported{false};
  std::unique_ptr<Server> server;
  std::future<base::Status> running;
};

// Follows one directive all the way: registration, delivery, the handler's view of payload and
// logger, and the clean-up of the logger's fields afterwards.
TEST(Server, AStartDirectiveRunsTheBoundHandlerWithThePayloadAndTheLogger) {
  ServerFixture f;
  std::promise<SessionInfo> handled;
  Register(*f.server, kStartPath, [&](const base::Context& ctx, const std::string& payload) {
    SessionInfo session;
    session.ParseFromString(payload);
    auto logger = ddlogger::FromContext(ctx);
    // ASSERT_TRUE cannot be used in a lambda that returns a value, hence the non-fatal check and
    // the separate test before the logger is used.
    EXPECT_TRUE(logger.has_value());
    if (logger) {
      logger->WithFields({{"session_id", session.session_id()}, {"organization_id", "org"}});
      logger->Info("handling");
    }
    handled.set_value(session);
    return base::Result<std::any>(std::any());
  });
  f.RunAndWaitForStream();
  EXPECT_EQ(f.agent.agent.registrations(), std::vector<std::string>{kPackage});

  SessionInfo sent;
  sent.set_session_id("s-1");
  sent.set_mode(SessionInfo::SESSION_MODE_SILENT);
  sent.set_session_initiator_name("Ada");
  // The returned count is the number of streams reached; 1 shows that the server's stream was
  // open.
  ASSERT_EQ(f.agent.agent.SendStart(sent), 1u);
  auto got = handled.get_future();
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  // Protobuf messages have no operator==, so the serialized bytes are compared.
  EXPECT_EQ(got.get().SerializeAsString(), sent.SerializeAsString());

  // The handler's record carries the directive's path and the fields it added itself.
  ASSERT_TRUE(f.log->WaitFor("handling"));
  auto record = f.log->WithMessage("handling").at(0);
  EXPECT_EQ(record.value("rpc.path", ""), kStartPath);
  EXPECT_EQ(record.value("session_id", ""), "s-1");

  // Afterwards the per-directive fields are gone; the path and unrelated fields stay.
  ASSERT_TRUE(f.Stop());
  // Read after Stop, which waits for the handler task and so for the removal of the fields.
  // organization_id was set through the logger from the handler's context and nowhere else, so
  // finding it here shows that both loggers work on the same fields.
  EXPECT_EQ(f.logger->CurrentFields(),
            (ddlogger::Fields{{"rpc.path", kStartPath}, {"organization_id", "org"}}));
}

// The bound directive is sent last and serves as the marker: the log is read without a further
// wait, so the test relies on the three before it having been dealt with by the time its handler
// runs.
TEST(Server, UnknownPathsAndDirectivesWithoutRpcAreLoggedAndTheStreamGoesOn) {
  ServerFixture f;
  std::promise<void> handled;
  Register(*f.server, kEndPath, [&](const base::Context&, const std::string&) {
    handled.set_value();
    return base::Result<std::any>(std::any());
  });
  f.RunAndWaitForStream();

  ASSERT_EQ(f.agent.agent.SendRaw("/corvane.remote_assist_agent.SessionMasters/Other", "x"), 1u);
  ASSERT_EQ(f.agent.agent.Send(corvane::localagent::Directive()), 1u);
  ASSERT_EQ(f.agent.agent.SendStart(SessionInfo()), 1u);  // not bound on this server
  ASSERT_EQ(f.agent.agent.SendEnd("s-1"), 1u);
  ASSERT_EQ(handled.get_future().wait_for(60s), std::future_status::ready);

  auto unknown =
      f.log->WithMessage("unknown rpc path: /corvane.remote_assist_agent.SessionMasters/Other");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_FALSE(unknown[0].contains("error"));
  EXPECT_EQ(f.log->WithMessage(std::string("unknown rpc path: ") + kStartPath).size(), 1u);
  EXPECT_EQ(f.log->WithMessage("directive without an rpc part").size(), 1u);
  // A single registration means that none of the odd directives made the server give up its
  // stream.
  EXPECT_EQ(f.agent.agent.registrations().size(), 1u);
}

TEST(Server, ACleanEndOfStreamRegistersAgainAtOnceWithoutALogLine) {
  Options options = ServerFixture::ShortPauses();
  options.reconnectTick = std::chrono::hours(1);  // a reconnect would never register again
  ServerFixture f(options);
  f.RunAndWaitForStream();
  // `i` is the total of registrations expected, the one from the start included, so three streams
  // are closed. Those that lived under a second count as quick ends; the second and third of them
  // may be followed by pauses of 100 and 200 ms, far inside the time limit.
  for (size_t i = 2; i <= 4; ++i) {
    ASSERT_EQ(f.agent.agent.CloseStreams(), 1u);
    ASSERT_TRUE(f.agent.agent.WaitForRegistrations(i, 60s));
    // Waiting for the stream, and not just for the registration, is what lets the next
    // CloseStreams count exactly one.
    ASSERT_TRUE(f.agent.agent.WaitForOpenStreams(1, 60s));
  }
  ASSERT_TRUE(f.Stop());
  EXPECT_EQ(f.log->Records().size(), 0u);
}

TEST(Server, AnUnimplementedAgentIsReportedOnceAndAskedAgainAfterThePause) {
  ServerFixture f;
  f.agent.agent.SetUnimplemented(true);
  // Taken before Run, so that a slow start can only lengthen the measured time and never break the
  // lower bound of 2 × 200 ms.
  auto start = std::chrono::steady_clock::now();
  f.Run();
  ASSERT_TRUE(f.agent.agent.WaitForRegistrations(3, 60s));
  // Three registrations are at least two pauses apart.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  auto older = f.log->WithMessage(
      "this machine is on an older version of CV Agent which doesnt support prompted/silent assist");
  // By the third registration two Unimplemented answers have been dealt with, so a single record
  // shows that the second one was not reported again.
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].value("error", ""),
            "rpc error: code = Unimplemented desc = unknown service "
            "corvane.localagent.DirectivesService");
  EXPECT_TRUE(f.olderAgentReported.load());

  // Once the agent knows the service, the next registration opens a stream.
  f.agent.agent.SetUnimplemented(false);
  ASSERT_TRUE(f.agent.agent.WaitForOpenStreams(1, 60s));
  ASSERT_TRUE(f.Stop());
  // Still the one record: neither the further Unimplemented answers nor the recovery added
  // another.
  EXPECT_EQ(f.log->Records().size(), 1u);
}

TEST(Server, TwoDirectivesRunAtTheSameTimeAndStopWaitsForBoth) {
  ServerFixture f;
  // The latch opens when both handlers have counted down. Were they run one after the other, the
  // first would wait here for good and the second would never start.
  std::latch both_running(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  auto handler = [&](const base::Context&, const std::string&) {
    both_running.count_down();
    both_running.wait();  // returns only while the other handler runs as well
    released.wait();
    // Keeps the handlers busy a little after their release, so that a Stop returning too early
    // would find `finished` below 2.
    std::this_thread::sleep_for(50ms);
    ++finished;
    return base::Result<std::any>(std::any());
  };
  Register(*f.server, kStartPath, handler);
  Register(*f.server, kEndPath, handler);
  f.RunAndWaitForStream();
  ASSERT_EQ(f.agent.agent.SendStart(SessionInfo()), 1u);
  ASSERT_EQ(f.agent.agent.SendEnd("s"), 1u);
  both_running.wait();

  // The context of 120 s outlasts the 60 s granted below, so Stop can return in time only because
  // the handlers have finished.
  auto stopping = std::async(std::launch::async,
                             [&] { return f.server->Stop(base::Context::WithTimeout(120s)); });
  EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.load(), 2);
  ASSERT_EQ(f.running.wait_for(60s), std::future_status::ready);
}

TEST(Server, AHandlerErrorIsLoggedWithItsCodeNameAndTheDuration) {
  struct Case {
    base::Error err;
    std::string code;
  };
  // The cases cover an error without a code, one with a code, a code found through a wrapping
  // error, and a number with no gRPC name, which is written as Code(42).
  const std::vector<Case> cases = {
      {base::Error("plain failure"), "Unknown"},
      {base::Error("bad payload").WithCode(3), "InvalidArgument"},
      {base::Errorf("workflow: %w", base::Error("gone").WithCode(5)), "NotFound"},
      {base::Error("odd").WithCode(42), "Code(42)"},
  };
  ServerFixture f;
  std::atomic<size_t> next{0};
  // Each call takes the next case. The loop below sends a directive only after the previous
  // failure was logged, so handlers do not overlap and failures[i] belongs to cases[i].
  Register(*f.server, kStartPath, [&](const base::Context&, const std::string&) {
    std::this_thread::sleep_for(10ms);
    return base::Result<std::any>(cases[next++].err);
  });
  f.RunAndWaitForStream();
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(f.agent.agent.SendStart(SessionInfo()), 1u);
    ASSERT_TRUE(f.log->WaitFor("failed to handle the payload.", i + 1));
  }
  auto failures = f.log->WithMessage("failed to handle the payload.");
  ASSERT_EQ(failures.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(failures[i].value("code", ""), cases[i].code) << i;
    EXPECT_EQ(failures[i].value("error", ""), cases[i].err.message()) << i;
    EXPECT_EQ(failures[i].value("rpc.path", ""), kStartPath) << i;
    std::string duration = failures[i].value("request_duration", "");
    // The handler slept for 10 ms, so a duration of at least 0.01 shows that the field is in
    // seconds.
    EXPECT_GE(std::stod(duration), 0.01) << duration;
    // Parsing the text and formatting it again has to give the same text, which pins the number
    // format of the field.
    EXPECT_EQ(base::FormatArg::FloatText(std::stod(duration)), duration);
  }
}

TEST(Server, TheAgentGoingAwayAndComingBackGivesAReconnectAndANewRegistration) {
  Options options = ServerFixture::ShortPauses();
  // One wait now lasts 300 ms, so the two expired waits that this test needs take a little over
  // half a second.
  options.reconnectLimit = 300ms;
  ServerFixture f(options);
  std::promise<void> handled;
  Register(*f.server, kEndPath, [&](const base::Context&, const std::string&) {
    handled.set_value();
    return base::Result<std::any>(std::any());
  });
  f.RunAndWaitForStream();

  f.agent.agent.Down();
  ASSERT_TRUE(f.log->WaitFor("cannot receive response: "));
  // Each failed wait is followed by the pair of lines and a new wait.
  ASSERT_TRUE(f.log->WaitFor("DEDAru cannot connect to CVA: ", 2));
  ASSERT_FALSE(f.agent.agent.Up().has_value());
  ASSERT_TRUE(f.agent.agent.WaitForRegistrations(2, 60s));
  ASSERT_TRUE(f.agent.agent.WaitForOpenStreams(1, 60s));
  ASSERT_EQ(f.agent.agent.SendEnd("s"), 1u);
  EXPECT_EQ(handled.get_future().wait_for(60s), std::future_status::ready);

  // Every wait that ran out is reported with its cause; the last wait ended with the agent back.
  auto lost = f.log->WithMessage("DEDAru lost connectivity to CVA ");
  auto cannot = f.log->WithMessage("DEDAru cannot connect to CVA: ");
  // A wait begins after a "lost" record, and one that runs out adds a "cannot" record. Two expired
  // waits and the successful one thus leave at least three of the first against two of the second.
  EXPECT_GT(lost.size(), cannot.size());
  for (const auto& r : lost) {
    // rfind with position 0 matches at the very start or not at all, so this tests for the prefix.
    EXPECT_EQ(r.value("error", "").rfind("rpc error: code = ", 0), 0u) << r.dump();
  }
  const std::string cause = f.log->WithMessage("cannot receive response: ").at(0).value("error", "");
  // The error that ended the stream is carried into the first wait and is reported both when that
  // wait starts and when it runs out.
  EXPECT_EQ(lost.at(0).value("error", ""), cause);
  EXPECT_EQ(cannot.at(0).value("error", ""), cause);
}

TEST(Server, AnAgentDownAtTheStartFailsTheRegistrationAndIsWaitedFor) {
  ServerFixture f;
  // The agent goes down before Run, so no stream ever opens; the failure shows up as a
  // registration error and not as a receive error.
  f.agent.agent.Down();
  f.Run();
  ASSERT_TRUE(f.log->WaitFor("DEDAru lost connectivity to CVA "));
  ASSERT_TRUE(f.log->WaitFor("error registering to directive client"));
  EXPECT_EQ(f.log->WithMessage("cannot receive response: ").size(), 0u);
  ASSERT_FALSE(f.agent.agent.Up().has_value());
  ASSERT_TRUE(f.agent.agent.WaitForOpenStreams(1, 60s));
}

TEST(Server, StopDuringTheReconnectWaitReturnsPromptly) {
  Options options = ServerFixture::ShortPauses();
  // With both times at an hour the wait cannot end by itself within the test, so the prompt return
  // has to come from the stop.
  options.reconnectTick = std::chrono::hours(1);
  options.reconnectLimit = std::chrono::hours(1);
  ServerFixture f(options);
  f.RunAndWaitForStream();
  f.agent.agent.Down();
  ASSERT_TRUE(f.log->WaitFor("DEDAru lost connectivity to CVA "));
  EXPECT_TRUE(f.Stop());
  // A wait cut short by the stop is not reported as one that ran out.
  EXPECT_EQ(f.log->WithMessage("DEDAru cannot connect to CVA: ").size(), 0u);
}

TEST(Server, StopEndsTheStreamQuietly) {
  ServerFixture f;
  f.RunAndWaitForStream();
  EXPECT_TRUE(f.Stop());
  // Stop cancels the open stream, and that must not be logged as a failed receive.
  EXPECT_EQ(f.log->Records().size(), 0u);
}

TEST(Server, StopBeforeRunMakesRunReturnAtOnce) {
  ServerFixture f;
  // Run was not started yet, so this waits for Server::Stop alone.
  ASSERT_TRUE(f.Stop());
  f.Run();
  ASSERT_EQ(f.running.wait_for(30s), std::future_status::ready);
  // Taking the result leaves the future without a state, and the fixture's own Stop then skips it.
  EXPECT_FALSE(f.running.get().has_value());
  EXPECT_EQ(f.agent.agent.registrations().size(), 0u);
}

// The number of records with the message `msg`.
size_t Count(const RecordedLog& log, const std::string& msg) { return log.WithMessage(msg).size(); }

// Runs `release` on a thread of its own some time after Start; at the latest, at destruction.
class DelayedRelease {
 public:
  // Declare it after the fixture: it is then destroyed first and frees whatever is blocked before
  // the fixture stops the server and waits. Without that, a test leaving early through a failed
  // ASSERT would hang.
  explicit DelayedRelease(std::function<void()> release) : release_(std::move(release)) {}
  // After Start the thread makes the call and is joined here; otherwise the call is made here.
  // Either way it happens exactly once, which matters for a release that sets a promise, as a
  // second set_value throws.
  ~DelayedRelease() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      release_();
    }
  }
  // Call it at most once: assigning to a std::thread that is still joinable ends the process.
  void Start(std::chrono::milliseconds delay) {
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      release_();
    });
  }

 private:
  std::function<void()> release_;
  std::thread thread_;
};

constexpr char kLost[] = "DEDAru lost connectivity to CVA ";
constexpr char kCannotConnect[] = "DEDAru cannot connect to CVA: ";

TEST(Server, DestroyedRightAfterStopInEveryPhaseOfTheLinkNoTaskOfRunIsLeft) {
  // `configure` adjusts the options before the server exists; `reach` then starts the server and
  // returns once the wanted phase has been reached.
  struct Phase {
    std::string name;
    std::function<void(Options&)> configure;
    std::function<void(ServerFixture&)> reach;
  };
  // The hour-long pauses hold the server in its phase while it is stopped. The quick-end case
  // waits for two registrations, because the first quick end is followed by an immediate one and
  // the pause starts after the second.
  const std::vector<Phase> phases = {
      {"streaming", [](Options&) {}, [](ServerFixture& f) { f.RunAndWaitForStream(); }},
      {"reconnect wait", [](Options& o) { o.reconnectTick = std::chrono::hours(1); },
       [](ServerFixture& f) {
         f.agent.agent.Down();
         f.Run();
         ASSERT_TRUE(f.log->WaitFor(kLost));
       }},
      {"unimplemented pause", [](Options& o) { o.unimplementedPause = std::chrono::hours(1); },
       [](ServerFixture& f) {
         f.agent.agent.SetUnimplemented(true);
         f.Run();
         ASSERT_TRUE(f.agent.agent.WaitForRegistrations(1, 60s));
       }},
      {"quick-end pause", [](Options& o) { o.quickEndPauseFirst = std::chrono::hours(1); },
       [](ServerFixture& f) {
         f.agent.agent.SetCloseAtOnce(true);
         f.Run();
         ASSERT_TRUE(f.agent.agent.WaitForRegistrations(2, 60s));
       }},
  };
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    Options options = ServerFixture::ShortPauses();
    phase.configure(options);
    // Each phase gets a fresh agent and server, so no setting or registration count carries over.
    ServerFixture f(options);
    phase.reach(f);
    EXPECT_FALSE(f.server->Stop(base::Context::WithTimeout(30s)).has_value());
    f.server.reset();
    // Stop waited for Run's task, so Run has returned (or is returning) and nothing touches the
    // destroyed server; under AddressSanitizer a late touch would be reported.
    ASSERT_EQ(f.running.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(f.running.get().has_value());
  }
}

// Between an expired wait and the next one a "lost" record is normally written; a stop that
// arrives at that point has to suppress it.
TEST(Server, StopWaitsForTheReconnectTaskWhichLogsNoLostConnectivityAfterTheStop) {
  Options options = ServerFixture::ShortPauses();
  options.reconnectLimit = 300ms;
  ServerFixture f(options);
  DelayedRelease release([&] { f.log->Release(); });
  f.agent.agent.Down();
  // The first failed wait is being logged (slowly, as a Datadog submission can be) when the
  // stop comes.
  f.log->HoldNext(kCannotConnect);
  f.Run();
  ASSERT_TRUE(f.log->WaitHeld());
  // The link task is blocked in the log at this moment, so the count cannot change until the
  // release.
  const size_t lost = Count(*f.log, kLost);
  ASSERT_GE(lost, 1u);

  auto stopping = std::async(std::launch::async,
                             [&] { return f.server->Stop(base::Context::WithTimeout(120s)); });
  EXPECT_EQ(stopping.wait_for(500ms), std::future_status::timeout);
  f.log->Release();
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(stopping.get().has_value());
  ASSERT_EQ(f.running.wait_for(10s), std::future_status::ready);
  // After the release the task finished its held record and ended without starting another wait.
  EXPECT_EQ(Count(*f.log, kLost), lost);
}

TEST(Server, StopGivesUpOnTheLinkTaskWhenItsContextEndsAndTheDestructorWaitsForIt) {
  ServerFixture f;
  // Declared before `release` so that it is destroyed after it: the future's destructor waits for
  // Stop, and by then the log has been released.
  std::future<base::Status> stopping;
  std::atomic<bool> link_released{false};
  DelayedRelease release([&] {
    link_released = true;
    f.log->Release();
  });
  f.RunAndWaitForStream();
  // The link task is busy logging when the stop comes.
  f.log->HoldNext(kLost);
  f.agent.agent.Down();
  ASSERT_TRUE(f.log->WaitHeld());

  stopping = std::async(std::launch::async,
                        [&] { return f.server->Stop(base::Context::WithTimeout(300ms)); });
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(stopping.get().has_value());
  // Run is still waiting for its link task, although Stop has already returned without an error.
  EXPECT_EQ(f.running.wait_for(0s), std::future_status::timeout);

  // Started before the reset because the destructor blocks this thread, so the release has to come
  // from another one.
  release.Start(300ms);
  // The flag is set before the log is released. A destructor that did not wait would return within
  // the 300 ms and find it still false.
  f.server.reset();
  // The destructor returned only after Run had ended, which needed the link task to go on.
  EXPECT_TRUE(link_released.load());
  EXPECT_EQ(f.running.wait_for(10s), std::future_status::ready);
}

TEST(Server, StopGivesUpOnAHandlerWhenItsContextEndsAndTheDestructorJoinsIt) {
  ServerFixture f;
  std::promise<void> release_handler;
  std::shared_future<void> handler_released = release_handler.get_future().share();
  std::atomic<bool> handler_finished{false};
  std::promise<void> handler_started;
  Register(*f.server, kEndPath, [&](const base::Context&, const std::string&) {
    handler_started.set_value();
    handler_released.wait();  // ignores the stop on purpose
    handler_finished = true;
    return base::Result<std::any>(std::any());
  });
  std::future<base::Status> stopping;
  DelayedRelease release([&] { release_handler.set_value(); });
  f.RunAndWaitForStream();
  ASSERT_EQ(f.agent.agent.SendEnd("s"), 1u);
  ASSERT_EQ(handler_started.get_future().wait_for(60s), std::future_status::ready);

  stopping = std::async(std::launch::async,
                        [&] { return f.server->Stop(base::Context::WithTimeout(300ms)); });
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(stopping.get().has_value());
  // Stop returned because its context of 300 ms ended, not because the handler did.
  EXPECT_FALSE(handler_finished.load());

  release.Start(300ms);
  f.server.reset();
  EXPECT_TRUE(handler_finished.load());
}

TEST(Server, AHandlerSeesTheStopInItsContext) {
  ServerFixture f;
  std::promise<void> started;
  std::promise<std::string> seen;
  Register(*f.server, kStartPath, [&](const base::Context& ctx, const std::string&) {
    started.set_value();
    // The limit of 20 s is below the 30 s that the fixture grants Stop, so a context that is never
    // cancelled shows up as "not ended" and not as a failed stop.
    seen.set_value(ctx.WaitFor(20s) ? ctx.Err()->message() : "not ended");
    return base::Result<std::any>(std::any());
  });
  f.RunAndWaitForStream();
  ASSERT_EQ(f.agent.agent.SendStart(SessionInfo()), 1u);
  ASSERT_EQ(started.get_future().wait_for(60s), std::future_status::ready);
  auto got = seen.get_future();
  // Shows that the context does not end before the stop.
  EXPECT_EQ(got.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(f.Stop());
  // No waiting time is needed: Stop has already waited for the handler task, which sets the value.
  ASSERT_EQ(got.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(got.get(), "context canceled");
}

// A server with the quick-end pauses `first` and `max`, running against an agent that ends every
// stream right after accepting it.
std::unique_ptr<ServerFixture> RunAgainstAnAgentClosingAtOnce(std::chrono::nanoseconds first,
                                                              std::chrono::nanoseconds max) {
  // quickEndLifetime keeps its default of one second, so a stream closed right after its
  // acceptance counts as a quick end.
  Options options = ServerFixture::ShortPauses();
  options.quickEndPauseFirst = first;
  options.quickEndPauseMax = max;
  auto f = std::make_unique<ServerFixture>(options);
  // Set before Run so that the very first stream is closed as well.
  f->agent.agent.SetCloseAtOnce(true);
  f->Run();
  return f;
}

TEST(Server, AfterAnImmediateFirstRegistrationQuickEndsInARowArePaused) {
  auto f = RunAgainstAnAgentClosingAtOnce(std::chrono::hours(1), std::chrono::hours(1));
  ASSERT_TRUE(f->agent.agent.WaitForRegistrations(2, 60s));
  // Gives a third registration half a second to appear; with a pause of an hour it must not.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f->agent.agent.registrations().size(), 2u);
  EXPECT_TRUE(f->Stop());  // also during the pause
  EXPECT_EQ(f->log->Records().size(), 0u);
}

TEST(Server, QuickEndPausesDoubleUpToTheirLimit) {
  {
    // Pauses of 100, 200, 400 and 800 ms: at most three more registrations in 1.4 s.
    auto f = RunAgainstAnAgentClosingAtOnce(100ms, std::chrono::hours(1));
    ASSERT_TRUE(f->agent.agent.WaitForRegistrations(2, 60s));
    std::this_thread::sleep_for(1400ms);
    // Counted from the second registration, the pauses put the third at 100 ms, the fourth at 300,
    // the fifth at 700 and the sixth at 1500, just after the sleep of 1400 ms.
    EXPECT_LE(f->agent.agent.registrations().size(), 5u);
    EXPECT_TRUE(f->agent.agent.WaitForRegistrations(6, 60s));
  }
  {
    // Pauses of 10, 20, then 40 ms: forty registrations take about two seconds; without the
    // limit the last ones would be years apart.
    auto f = RunAgainstAnAgentClosingAtOnce(10ms, 40ms);
    // The first repeat is immediate, which leaves 38 pauses: 10 + 20 + 36 × 40 = 1470 ms plus the
    // time of the calls.
    EXPECT_TRUE(f->agent.agent.WaitForRegistrations(40, 30s));
  }
}

TEST(Server, AStreamThatLivedLongerStartsThePausesAfresh) {
  Options options = ServerFixture::ShortPauses();
  options.quickEndLifetime = 1s;
  options.quickEndPauseFirst = std::chrono::hours(1);
  ServerFixture f(options);
  f.RunAndWaitForStream();
  // Closes the open stream and expects the next registration without a long pause. With
  // quickEndPauseFirst at an hour, a close counted as a second quick end in a row would run into
  // the 60 s limit.
  auto close_and_expect_registration = [&](size_t registrations) {
    ASSERT_EQ(f.agent.agent.CloseStreams(), 1u);
    ASSERT_TRUE(f.agent.agent.WaitForRegistrations(registrations, 60s));
    ASSERT_TRUE(f.agent.agent.WaitForOpenStreams(1, 60s));
  };
  close_and_expect_registration(2);  // a first quick end
  // Longer than quickEndLifetime, so the next close is no quick end and clears the count. Without
  // that, the close after it would already be the second in a row and be paused.
  std::this_thread::sleep_for(1200ms);
  close_and_expect_registration(3);  // after a long-lived stream
  close_and_expect_registration(4);  // the first quick end since then
  ASSERT_EQ(f.agent.agent.CloseStreams(), 1u);  // the second: paused
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f.agent.agent.registrations().size(), 4u);
}

// A server with the failed-stream pauses `first` and `max`, running against an agent that refuses
// every registration with PermissionDenied while the connection stays ready.
std::unique_ptr<ServerFixture> RunAgainstAnAgentRefusingEveryStream(std::chrono::nanoseconds first,
                                                                    std::chrono::nanoseconds max) {
  Options options = ServerFixture::ShortPauses();
  options.failedStreamPauseFirst = first;
  options.failedStreamPauseMax = max;
  // Shortened from a minute so that a test can outlive it with a sleep of little more than a
  // second.
  options.longStreamLifetime = 1s;
  auto f = std::make_unique<ServerFixture>(options);
  f->agent.agent.SetRefusal(grpc::StatusCode::PERMISSION_DENIED);
  f->Run();
  return f;
}

TEST(Server, StreamsRefusedOnAReadyConnectionAreAskedForEverLessOftenWithTheSameRecords) {
  {
    // Pauses of 100, 200, 400 and 800 ms: at most four more registrations in 1.4 s.
    auto f = RunAgainstAnAgentRefusingEveryStream(100ms, std::chrono::hours(1));
    ASSERT_TRUE(f->agent.agent.WaitForRegistrations(1, 60s));
    std::this_thread::sleep_for(1400ms);
    // The pauses put the second, third and fourth registrations at about 100, 300 and 700 ms after
    // the first, and the fifth at 1500 ms at the earliest; the bound leaves room for one more.
    EXPECT_LE(f->agent.agent.registrations().size(), 5u);
    EXPECT_TRUE(f->agent.agent.WaitForRegistrations(5, 60s));
    ASSERT_TRUE(f->Stop());
    // Each refusal keeps its two records.
    size_t refused = 0, lost = 0;
    for (const auto& r : f->log->Records()) {
      const std::string msg = r.value("msg", "");
      if (msg == "cannot receive response: ") ++refused;
      if (msg == "DEDAru lost connectivity to CVA ") ++lost;
      if (msg == "cannot receive response: " || msg == "DEDAru lost connectivity to CVA ") {
        EXPECT_EQ(r.value("error", ""), "rpc error: code = PermissionDenied desc = refused by cva-sim");
      }
    }
    // The first four refusals were handled in full before the fifth registration.
    EXPECT_GE(refused, 4u);
    EXPECT_GE(lost, 4u);
  }
  {
    // Pauses of 10, 20, then 40 ms: forty registrations take about two seconds; without the
    // limit the last ones would be years apart.
    auto f = RunAgainstAnAgentRefusingEveryStream(10ms, 40ms);
    // Here the first refusal is already followed by a pause, so there are 39 of them: 10 + 20 + 37
    // × 40 = 1510 ms.
    EXPECT_TRUE(f->agent.agent.WaitForRegistrations(40, 30s));
  }
}

TEST(Server, AStreamThatLivedLongStartsTheFailedStreamPausesAfresh) {
  auto f = RunAgainstAnAgentRefusingEveryStream(100ms, std::chrono::hours(1));
  // Refusals after pauses of 100, 200 and 400 ms; the next pause would be 800 ms, then 1.6 s.
  ASSERT_TRUE(f->agent.agent.WaitForRegistrations(4, 60s));
  f->agent.agent.SetRefusal(std::nullopt);
  ASSERT_TRUE(f->agent.agent.WaitForOpenStreams(1, 60s));
  std::this_thread::sleep_for(1200ms);  // a long-lived stream
  // Read while the stream is open, when the server has no reason to register, so the number stands
  // still.
  const size_t before = f->agent.agent.registrations().size();
  // The refusal has to be back before the stream is dropped; otherwise the next registration would
  // open a stream and no second one would follow.
  f->agent.agent.SetRefusal(grpc::StatusCode::PERMISSION_DENIED);
  ASSERT_EQ(f->agent.agent.Drop(), std::nullopt);
  // Afresh: 100 ms, then 200 ms (else 1.6 s and 3.2 s).
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(f->agent.agent.WaitForRegistrations(before + 2, 60s));
  // Afresh, the second registration comes after about 100 + 200 = 300 ms; with the pauses carried
  // on it would take 1.6 + 3.2 = 4.8 s. The limit of 3 s separates the two.
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 3s);
}

TEST(Server, ADirectiveWithoutAThreadFailsAloneAndTheNextOneIsHandled) {
  Options options = ServerFixture::ShortPauses();
  // Declared before the fixture, because the starter refers to it for as long as the server lives.
  // It is atomic since the link task and the handler tasks are started from different threads.
  std::atomic<int> starts{0};
  // The link task gets its thread, the first handler task none, the later ones theirs.
  options.startThread = [&starts](std::function<void()> body) -> base::Result<std::thread> {
    if (++starts == 2) return base::Error("cannot start a thread: Resource temporarily unavailable");
    return std::thread(std::move(body));
  };
  ServerFixture f(options);
  std::promise<std::string> handled;
  Register(*f.server, kEndPath, [&](const base::Context&, const std::string& payload) {
    corvane::remote_assist_agent::EndSession end;
    end.ParseFromString(payload);
    handled.set_value(end.session_id());
    return base::Result<std::any>(std::any());
  });
  f.RunAndWaitForStream();
  // The order on the stream decides which directive goes without a thread: "s-1" causes the second
  // start and fails, "s-2" the third and runs.
  ASSERT_EQ(f.agent.agent.SendEnd("s-1"), 1u);
  ASSERT_EQ(f.agent.agent.SendEnd("s-2"), 1u);
  auto got = handled.get_future();
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(got.get(), "s-2");

  auto failed = f.log->WithMessage("failed to handle the payload.");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("error", ""), "cannot start a thread: Resource temporarily unavailable");
  EXPECT_EQ(failed[0].value("rpc.path", ""), kEndPath);
  // The error belongs to the one failed directive and must not stay in the shared logger, where
  // later records would carry it.
  EXPECT_FALSE(f.logger->CurrentFields().contains("error"));
}

TEST(Register, ASecondBindingOfAPathPanics) {
  ServerFixture f;
  auto handler = [](const base::Context&, const std::string&) {
    return base::Result<std::any>(std::any());
  };
  Register(*f.server, kStartPath, handler);
  // A second path is accepted first, so the panic below is tied to the repeated path and not to
  // the number of bindings or to the handler being the same.
  Register(*f.server, kEndPath, handler);
  // A try block instead of EXPECT_THROW, since the message is checked too.
  try {
    Register(*f.server, kStartPath, handler);
    ADD_FAILURE() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_STREQ(p.what(), "cannot register handler twice");
  }
}

}  // namespace
}  // namespace directives
