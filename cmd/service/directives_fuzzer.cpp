// libFuzzer entry for the session directives as they arrive from the device agent: the directive
// server, over a device agent that streams the directives made from the fuzz input, dispatches
// each by its path to the service's handlers, which decode the payload and run the session
// workflows. Behind the workflows: a world of Windows sessions chosen by the input, an assist app
// whose launch may fail, and the real remote-assist API client over an HTTP client that answers
// every request with success. Every directive must be handled (the server stops only after its
// handlers have returned), without a crash, a hang or a sanitizer report.
//
// Input: the world (console session, logged-on users, whether the app is installed and launches),
// then up to four directives, each a path (the start path, the end path, or any text) and a
// payload.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/service/session_handlers.h"
#include "common/log/new_logger.h"
#include "http/body.h"
#include "http/client.h"
#include "internal/ddlogger/logger.h"
#include "internal/platform/sessions.h"
#include "internal/service/directives/server.h"
#include "services/remote_assist_api.h"
#include "services/session_masters.h"
#include "services/session_state.h"

namespace {

using corvane::localagent::Directive;
using corvane::localagent::RegisterRequest;

constexpr size_t kMaxPayload = 1024;
constexpr int kMaxDirectives = 4;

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

// The directive streams of one run: the first registration receives the input's directives; every
// later one is a stream that stays open until the run is released and then ends cleanly.
class Agent {
 public:
  explicit Agent(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // Waits until the server has read every directive and registered again.
  void WaitAllSent() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return registrations_ >= 2; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

  class Stream final : public grpc::ClientReaderInterface<Directive> {
   public:
    // The first stream sends `directives` and ends; a later one (`held`) waits for the release.
    Stream(Agent& agent, std::vector<Directive> directives, bool held)
        : agent_(agent), directives_(std::move(directives)), held_(held) {}
    void WaitForInitialMetadata() override {}
    bool NextMessageSize(uint32_t* size) override {
      *size = 0;
      return next_ < directives_.size();
    }
    bool Read(Directive* directive) override {
      if (next_ < directives_.size()) {
        *directive = directives_[next_++];
        return true;
      }
      if (held_) {
        std::unique_lock lock(agent_.mu_);
        agent_.changed_.wait(lock, [this] { return agent_.released_; });
      }
      return false;
    }
    grpc::Status Finish() override { return grpc::Status::OK; }

   private:
    Agent& agent_;
    std::vector<Directive> directives_;
    bool held_;
    size_t next_ = 0;
  };

  grpc::ClientReaderInterface<Directive>* Open() {
    std::lock_guard lock(mu_);
    ++registrations_;
    changed_.notify_all();
    const bool first = registrations_ == 1;
    return new Stream(*this, first ? directives_ : std::vector<Directive>(), !first);
  }

 private:
  std::vector<Directive> directives_;
  std::mutex mu_;
  std::condition_variable changed_;
  int registrations_ = 0;
  bool released_ = false;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const World world = MakeWorld(input);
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

  // Each run starts without an active session, so that a finding does not depend on earlier runs.
  services::ResetSessionConfig();
  services::ResetUserLaunchToken();
  services::ResetWinConsoleSession();

  static const std::shared_ptr<ddlogger::Logger> logger = NewDiscardingLogger();
  auto cfg = std::make_shared<config::RemoteAssistAPIConfig>("Bearer", "https://ra.us.example.invalid/", "prd",
                                                             "api/v1/rasessions/", 2, std::chrono::nanoseconds(0));
  auto api = services::NewRemoteAssistAPI(
      cfg, "SERIAL-1",
      {.client = std::make_shared<SucceedingClient>(), .pause = [](std::chrono::nanoseconds) {},
       .euBaseURL = "https://ra.eu.example.invalid/"});
  auto sessions = services::NewSessionMaster(std::make_shared<FakeState>(world), std::make_shared<FakeLauncher>(world),
                                             api, std::make_shared<FakeTokenBuilder>(),
                                             {.sleep = [](std::chrono::milliseconds) {}});

  Agent agent(std::move(directives));
  // A registration after the directives' stream waits for the release; one after that (a quick end)
  // waits out the long pause, which the stop ends.
  directives::Options options;
  options.quickEndPauseFirst = std::chrono::seconds(60);
  {
    directives::Server server(std::make_shared<ReadyChannel>(), std::make_unique<AgentStub>(agent), logger, options);
    service::RegisterSessionHandlers(server, logger, sessions);
    std::thread run([&server] { server.Run(service::kRPCPackage); });
    agent.WaitAllSent();
    agent.Release();
    server.Stop(base::Context());
    run.join();
  }
  return 0;
}
