// libFuzzer entry for the session directives as they arrive from the device agent: the directive
// server, over a device agent that streams the directives made from the fuzz input, dispatches
// each by its path to the service's handlers, which decode the payload and run the session
// workflows. Behind the workflows: a world of Windows sessions chosen by the input, an assist app
// whose launch may fail, and the real remote-assist API client over an HTTP client that answers
// every request with success. Every directive must be handled (a run ends only after the server
// has read all of its directives and every handler task and workflow job has ended), without a
// crash, a hang or a sanitizer report.
//
// One server, with its handlers and session master, serves all runs; each run gets a stream of its
// own, a new API client and no active session, so that it does not depend on the runs before it.
//
// Input: the world (console session, logged-on users, whether the app is installed and launches),
// then up to four directives, each a path (the start path, the end path, or any text) and a
// payload.
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/service/session_handlers.h"
#include "common/log/new_logger.h"
#include "http/body.h"
#include "http/client.h"
#include "internal/ddlogger/logger.h"
#include "platform/sessions.h"
#include "internal/service/directives/server.h"
#include "services/remote_assist_api.h"
#include "services/session_masters.h"
#include "services/session_state.h"

namespace {

using corvane::localagent::Directive;
using corvane::localagent::RegisterRequest;

constexpr size_t kMaxPayload = 1024;
constexpr int kMaxDirectives = 4;
// The first and the longest pause between two looks whether a run's threads have ended.
constexpr std::chrono::microseconds kIdlePollFirst{10};
constexpr std::chrono::microseconds kIdlePollMax{1000};

// Sessions, users and the app as the input sets them.
struct World {
  uint32_t console = 0;
  std::vector<winsystem::User> users;
  bool users_fail = false;
  bool installed = true;
  bool launches = true;
  bool app_up = true;
};

class FakeState final : public services::SystemState {
 public:
  explicit FakeState(const World& world) : world_(world) {}
  uint32_t GetActiveConsoleSessionID() const override { return world_.console; }
  base::Result<std::vector<winsystem::User>> GetLoggedInUsers() const override {
    if (world_.users_fail) return base::Error("WTSEnumerateSessions failed");
    return world_.users;
  }
  std::vector<winsystem::User> GetScreenUnlockedUsers(const std::vector<winsystem::User>& users) const override {
    std::vector<winsystem::User> unlocked;
    for (const auto& user : users) {
      if (user.IsScreenUnlocked) unlocked.push_back(user);
    }
    return unlocked;
  }

 private:
  const World& world_;
};

class FakeLauncher final : public services::SystemLauncher {
 public:
  explicit FakeLauncher(const World& world) : world_(world) {}
  bool DoesExeExist() const override { return world_.installed; }
  base::Status LaunchRUR(ddlogger::Logger, const winsystem::User&, const std::string&,
                         const winsystem::EnvAdditions&) const override {
    if (!world_.launches) return base::Error("create process as user: access denied");
    return std::nullopt;
  }
  winsystem::RURStatus VerifyRURStatus(bool) const override { return {world_.app_up, std::nullopt}; }
  winsystem::RURStatus PollRURStatus(bool launched) const override { return {launched && world_.app_up, std::nullopt}; }
  void KillRUR() const override {}
  void KillRURWithin(std::chrono::milliseconds) const override {}
  base::Status UnlockSystem() const override { return std::nullopt; }
  base::Result<std::string> UploadLatestLogFile(const std::string&) const override { return std::string("log tail"); }

 private:
  const World& world_;
};

class FakeTokenBuilder final : public services::tokenBuilder {
 public:
  base::Result<std::string> GenerateJWT(const std::string& session_id) const override { return "ipc-" + session_id; }
};

// Answers every request with 200 and a launch-token reply.
class SucceedingClient final : public httpclient::Client {
 public:
  base::Result<std::unique_ptr<httpclient::Response>> Send(httpclient::Request&) override {
    auto response = std::make_unique<httpclient::Response>();
    response->status_code = 200;
    response->body = std::make_unique<httpclient::BufferedBody>(R"({"token":"launch-token"})");
    return response;
  }
};

// The workflows' remote-assist API client, a new real one over a SucceedingClient for each run, so
// that no token, cookie or base URL of an earlier run is sent. Renewed only while no workflow runs.
class PerRunAPI final : public services::RemoteAssistAPIInterface {
 public:
  void Renew() {
    auto cfg = std::make_shared<config::RemoteAssistAPIConfig>("Bearer", "https://ra.us.example.invalid/", "prd",
                                                               "api/v1/rasessions/", 2, std::chrono::nanoseconds(0));
    api_ = services::NewRemoteAssistAPI(
        cfg, "SERIAL-1",
        {.client = std::make_shared<SucceedingClient>(), .pause = [](std::chrono::nanoseconds) {},
         .euBaseURL = "https://ra.eu.example.invalid/"});
  }
  base::Status EndSession(const std::string& session_id, uint32_t code, const std::string& message) override {
    return api_->EndSession(session_id, code, message);
  }
  base::Result<std::string> GetLaunchToken(const std::string& session_id, const std::string& win_session) override {
    return api_->GetLaunchToken(session_id, win_session);
  }
  base::Status JoinSession(const std::string& session_id) override { return api_->JoinSession(session_id); }
  void ResetCookie() override { api_->ResetCookie(); }
  base::Status SetNewBaseURLFromToken(const std::string& token) override { return api_->SetNewBaseURLFromToken(token); }
  void SetToken(const std::string& token) override { api_->SetToken(token); }

 private:
  std::shared_ptr<services::RemoteAssistAPI> api_;
};

// A device agent connection that is always ready; the stub below never uses it for calls.
class ReadyChannel final : public grpc::ChannelInterface {
 public:
  grpc_connectivity_state GetState(bool) override { return GRPC_CHANNEL_READY; }

 private:
  grpc::internal::Call CreateCall(const grpc::internal::RpcMethod&, grpc::ClientContext*,
                                  grpc::CompletionQueue*) override {
    std::abort();
  }
  void PerformOpsOnCall(grpc::internal::CallOpSetInterface*, grpc::internal::Call*) override { std::abort(); }
  void* RegisterMethod(const char*) override { std::abort(); }
  void NotifyOnStateChangeImpl(grpc_connectivity_state, gpr_timespec, grpc::CompletionQueue*, void*) override {
    std::abort();
  }
  bool WaitForStateChangeImpl(grpc_connectivity_state, gpr_timespec) override { std::abort(); }
};

// The device agent: each registration receives a stream that waits for the next run's directives,
// sends them and ends. The server registers again at once after each end, so a new registration
// shows that every directive of the run has been read and dispatched.
class Agent {
 public:
  // Hands `directives` to the stream the server reads and waits until the server has read them all
  // and registered again.
  void Send(std::vector<Directive> directives) {
    std::unique_lock lock(mu_);
    const int before = registrations_;
    pending_ = std::move(directives);
    changed_.notify_all();
    changed_.wait(lock, [&] { return registrations_ > before; });
  }
  // Waits for the server's first registration.
  void WaitRegistered() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return registrations_ > 0; });
  }

  class Stream final : public grpc::ClientReaderInterface<Directive> {
   public:
    explicit Stream(Agent& agent) : agent_(agent) {}
    void WaitForInitialMetadata() override {}
    bool NextMessageSize(uint32_t* size) override {
      *size = 0;
      Take();
      return next_ < directives_->size();
    }
    bool Read(Directive* directive) override {
      Take();
      if (next_ == directives_->size()) return false;
      *directive = (*directives_)[next_++];
      return true;
    }
    grpc::Status Finish() override { return grpc::Status::OK; }

   private:
    // Waits for the run's directives, on the first call only.
    void Take() {
      if (directives_) return;
      std::unique_lock lock(agent_.mu_);
      agent_.changed_.wait(lock, [this] { return agent_.pending_.has_value(); });
      directives_ = std::move(agent_.pending_);
      agent_.pending_.reset();
    }

    Agent& agent_;
    std::optional<std::vector<Directive>> directives_;
    size_t next_ = 0;
  };

  grpc::ClientReaderInterface<Directive>* Open() {
    std::lock_guard lock(mu_);
    ++registrations_;
    changed_.notify_all();
    return new Stream(*this);
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::vector<Directive>> pending_;
  int registrations_ = 0;
};

class AgentStub final : public corvane::localagent::DirectivesService::StubInterface {
 public:
  explicit AgentStub(Agent& agent) : agent_(agent) {}

 private:
  grpc::ClientReaderInterface<Directive>* RegisterRaw(grpc::ClientContext*, const RegisterRequest&) override {
    return agent_.Open();
  }
  grpc::ClientAsyncReaderInterface<Directive>* AsyncRegisterRaw(grpc::ClientContext*, const RegisterRequest&,
                                                                grpc::CompletionQueue*, void*) override {
    std::abort();
  }
  grpc::ClientAsyncReaderInterface<Directive>* PrepareAsyncRegisterRaw(grpc::ClientContext*, const RegisterRequest&,
                                                                       grpc::CompletionQueue*) override {
    std::abort();
  }

  Agent& agent_;
};

// Drops every log line: the records are made and formatted, not kept.
class Discard final : public common::logging::Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override { return data.size(); }
};

std::shared_ptr<ddlogger::Logger> NewDiscardingLogger() {
  return ddlogger::NewLocalLogger(common::logging::NewLogger({common::logging::newFuncLoggerOption(
      [](common::logging::LoggerOptions& o) { o.out = std::make_shared<Discard>(); })}));
}

World MakeWorld(FuzzedDataProvider& input) {
  World world;
  world.console = input.ConsumeBool() ? platform::kNoConsoleSession : input.ConsumeIntegralInRange<uint32_t>(0, 3);
  for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    world.users.push_back({input.ConsumeIntegralInRange<int64_t>(0, 3), input.ConsumeBool()});
  }
  world.users_fail = input.ConsumeIntegralInRange(0, 7) == 0;
  world.installed = input.ConsumeIntegralInRange(0, 7) != 0;
  world.launches = input.ConsumeIntegralInRange(0, 7) != 0;
  world.app_up = input.ConsumeIntegralInRange(0, 7) != 0;
  return world;
}

// The threads of the process, as the kernel counts them: a thread leaves the count once it has
// ended, joined or not. The server's handler tasks and the workflows' jobs show their end no other
// way from outside.
int ThreadCount() {
  char text[1024];
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) std::abort();
  text[n] = '\0';
  // The fields after the command's closing parenthesis: state, then 16 more, then the thread count.
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) std::abort();
  for (int skip = 0; skip < 18; ++skip) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) std::abort();
  }
  return std::atoi(field + 1);
}

// What lives across runs: one directive server with the session handlers, serving in a thread of
// its own, over one session master whose components read the run's world. Never destroyed: the
// server's thread waits in a stream for directives until the process ends.
struct Harness {
  Harness() {
    api->Renew();
    // Every stream counts as long-lived, so the server registers again without a pause.
    directives::Options options;
    options.quickEndLifetime = std::chrono::nanoseconds(0);
    server = std::make_unique<directives::Server>(std::make_shared<ReadyChannel>(), std::make_unique<AgentStub>(agent),
                                                  logger, options);
    service::RegisterSessionHandlers(*server, logger, sessions);
    run = std::thread([this] { server->Run(service::kRPCPackage); });
    agent.WaitRegistered();
    idleThreads = ThreadCount();
  }

  // Waits until every handler task and every job the workflows left running has ended.
  void WaitIdle() const {
    for (auto pause = kIdlePollFirst; ThreadCount() > idleThreads; pause = std::min(2 * pause, kIdlePollMax)) {
      std::this_thread::sleep_for(pause);
    }
  }

  World world;
  std::shared_ptr<ddlogger::Logger> logger = NewDiscardingLogger();
  std::shared_ptr<PerRunAPI> api = std::make_shared<PerRunAPI>();
  std::shared_ptr<services::sessionMasters> sessions =
      services::NewSessionMaster(std::make_shared<FakeState>(world), std::make_shared<FakeLauncher>(world), api,
                                 std::make_shared<FakeTokenBuilder>(), {.sleep = [](std::chrono::milliseconds) {}});
  Agent agent;
  std::unique_ptr<directives::Server> server;
  std::thread run;
  // The thread count while the server waits for directives and nothing else runs.
  int idleThreads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness& harness = *new Harness();
  FuzzedDataProvider input(data, size);
  harness.world = MakeWorld(input);
  std::vector<Directive> directives;
  for (int n = input.ConsumeIntegralInRange(1, kMaxDirectives); n > 0 && input.remaining_bytes() > 0; --n) {
    Directive directive;
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0: directive.mutable_rpc()->set_path(service::kUpdateSessionMasterPath); break;
      case 1: directive.mutable_rpc()->set_path(service::kEndSessionMasterPath); break;
      case 2: directive.mutable_rpc()->set_path(input.ConsumeRandomLengthString(64)); break;
      default: break;  // a directive without its rpc part
    }
    if (directive.has_rpc()) directive.mutable_rpc()->set_payload(input.ConsumeRandomLengthString(kMaxPayload));
    directives.push_back(std::move(directive));
  }

  // Each run starts without an active session and with a new API client, so that a finding does
  // not depend on earlier runs.
  services::ResetSessionConfig();
  services::ResetUserLaunchToken();
  services::ResetWinConsoleSession();
  harness.api->Renew();

  harness.agent.Send(std::move(directives));
  harness.WaitIdle();
  return 0;
}
