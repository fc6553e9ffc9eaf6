#include "internal/service/directives/server.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "common/base/format.h"
#include "common/base/panic.h"
#include "internal/service/directives/status.h"
#include "internal/utility/reconnect.h"

namespace directives {
namespace {

using corvane::localagent::Directive;
using corvane::localagent::RegisterRequest;

// How often a wait for a connection attempt looks whether the server was stopped.
constexpr std::chrono::milliseconds kStopCheckInterval{50};

// Set after the first older-agent message of the process; never cleared.
std::atomic<bool> processOlderAgentReported{false};

// Sleeps `duration`; false when `stop` was requested first.
bool SleepFor(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex mu;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mu);
  never_notified.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

const std::vector<std::string> kDirectiveFields = {
    "session_id", "session_initiator_name", "mode", "level", "code", "request_duration", "error"};

Server::Server(std::shared_ptr<grpc::ChannelInterface> conn,
               std::unique_ptr<corvane::localagent::DirectivesService::StubInterface> directiveClient,
               std::shared_ptr<ddlogger::Logger> logger, Options options)
    : directiveClient_(std::move(directiveClient)),
      logger_(std::move(logger)),
      conn_(std::move(conn)),
      options_(options),
      olderAgentReported_(options.olderAgentReported != nullptr ? options.olderAgentReported
                                                                : &processOlderAgentReported) {}

Server::~Server() {
  requestStop();
  running_->Wait();
  std::vector<HandlerThread> threads;
  {
    std::lock_guard lock(threads_mu_);
    threads = takeHandlerThreads(/*finished_only=*/false);
  }
  for (auto& t : threads) t.thread.join();
}

std::unique_ptr<Server> NewServer(std::shared_ptr<grpc::ChannelInterface> conn,
                                  std::shared_ptr<ddlogger::Logger> logger, Options options) {
  auto client = corvane::localagent::DirectivesService::NewStub(conn);
  return std::make_unique<Server>(std::move(conn), std::move(client), std::move(logger), options);
}

void Register(Server& server, const std::string& path, Handler handler) {
  if (!server.handlers_.emplace(path, std::move(handler)).second) {
    throw base::Panic("cannot register handler twice");
  }
}

base::Status Server::Run(const std::string& rpc_package) {
  std::shared_ptr<WaitGroup> running = running_;
  running->Add();
  std::stop_token run = cancel_.get_token();
  // Counted before the check, so Stop either sees Run running or Run sees the stop.
  if (run.stop_requested()) {
    running->Done();
    return std::nullopt;
  }
  // One task at a time talks to the device agent: the registration task, or after it failed a
  // reconnect task that goes on as the next registration task.
  std::thread task;
  if (startLinkTask(run, [this, run, rpc_package] { base::Guard([&] { registrationTask(run, rpc_package); }); },
                    task)) {
    while (auto err = errChan_.Receive(run)) {
      // The failed registration task ends right after handing over its error.
      task.join();
      if (!startLinkTask(run, [this, run, rpc_package, err = *err] {
            base::Guard([&] { reconnectTask(run, err, rpc_package); });
          }, task)) {
        break;
      }
    }
  }
  if (task.joinable()) task.join();
  running->Done();
  return std::nullopt;
}

bool Server::startLinkTask(std::stop_token run, std::function<void()> body, std::thread& task) {
  bool reported = false;
  for (;;) {
    base::Result<std::thread> started = options_.startThread(body);
    if (started) {
      task = std::move(*started);
      return true;
    }
    if (!reported) logger_->Error("cannot start the task of the link to CVA", started.error());
    reported = true;
    if (!SleepFor(run, options_.reconnectTick)) return false;
  }
}

base::Status Server::Stop(const base::Context& ctx) {
  requestStop();
  running_->Wait(ctx);
  wg_.Wait(ctx);
  // Handler threads still running are joined by the destructor.
  std::vector<HandlerThread> threads;
  {
    std::lock_guard lock(threads_mu_);
    threads = takeHandlerThreads(/*finished_only=*/true);
  }
  for (auto& t : threads) t.thread.join();
  return std::nullopt;
}

void Server::requestStop() {
  cancel_.request_stop();
  handlerContext_.Cancel();
  // A directive dispatched before the request has counted its handler task once the lock is free;
  // later ones see the request and start none.
  std::lock_guard lock(threads_mu_);
}

void Server::registrationTask(std::stop_token run, const std::string& rpc_package) {
  // The pause after the next quick end of a stream.
  std::chrono::nanoseconds quick_end_pause{0};
  while (!run.stop_requested()) {
    grpc::ClientContext context;
    std::stop_callback cancel_call(run, [&context] { context.TryCancel(); });
    RegisterRequest request;
    request.set_rpc_package(rpc_package);
    // gRPC reports a call that never reached the device agent only at its end, like a broken
    // stream. Waiting out a connection attempt first, as the start of a call does, tells them
    // apart: without a ready connection the call fails at once.
    const bool connected = awaitConnectionAttempt(run);
    if (run.stop_requested()) return;
    const auto opened = std::chrono::steady_clock::now();
    auto stream = directiveClient_->Register(&context, request);
    Directive directive;
    while (stream->Read(&directive)) dispatch(directive, run);
    const grpc::Status status = stream->Finish();
    if (run.stop_requested()) return;
    if (status.ok()) {
      // End of stream: register again at once. An agent that ends every stream as soon as it
      // has accepted it would turn that into a busy loop, so quick ends in a row are spaced out.
      if (std::chrono::steady_clock::now() - opened >= options_.quickEndLifetime) {
        quick_end_pause = std::chrono::nanoseconds(0);
        continue;
      }
      if (!SleepFor(run, quick_end_pause)) return;
      quick_end_pause = quick_end_pause == std::chrono::nanoseconds(0)
                            ? options_.quickEndPauseFirst
                            : std::min(2 * quick_end_pause, options_.quickEndPauseMax);
      continue;
    }

    base::Error err = StatusError(status);
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
      if (!olderAgentReported_->exchange(true)) {
        logger_->Error(
            "this machine is on an older version of CV Agent which doesnt support prompted/silent "
            "assist",
            err);
      }
      if (!SleepFor(run, options_.unimplementedPause)) return;
      continue;
    }
    if (!connected && status.error_code() == grpc::StatusCode::UNAVAILABLE) {
      if (errChan_.Send(err, run)) logger_->Error("error registering to directive client", err);
      return;
    }
    if (connected) {
      const bool long_lived = std::chrono::steady_clock::now() - opened >= options_.longStreamLifetime;
      failedStreamPause_ = long_lived || failedStreamPause_ == std::chrono::nanoseconds(0)
                               ? options_.failedStreamPauseFirst
                               : std::min(2 * failedStreamPause_, options_.failedStreamPauseMax);
    }
    logger_->Error("cannot receive response: ", err);
    errChan_.Send(err, run);
    return;
  }
}

bool Server::awaitConnectionAttempt(std::stop_token run) {
  grpc_connectivity_state state = conn_->GetState(/*try_to_connect=*/true);
  while ((state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) && !run.stop_requested()) {
    // The wait ends at the next change of state; its bound only limits how late a stop is seen.
    conn_->WaitForStateChange(state, std::chrono::system_clock::now() + kStopCheckInterval);
    state = conn_->GetState(/*try_to_connect=*/true);
  }
  return state == GRPC_CHANNEL_READY;
}

void Server::reconnectTask(std::stop_token run, const base::Error& err,
                           const std::string& rpc_package) {
  // The wait for the connection looks first after one tick; a failed stream adds to that.
  std::chrono::nanoseconds extra_pause = std::max(failedStreamPause_ - options_.reconnectTick, std::chrono::nanoseconds(0));
  for (;;) {
    // A stop that came while the error was handed over, or while the last line was logged, ends
    // the task without a word.
    if (run.stop_requested()) return;
    logger_->Error("DEDAru lost connectivity to CVA ", err);
    if (!SleepFor(run, std::exchange(extra_pause, std::chrono::nanoseconds(0)))) return;
    if (utility::IsClientReconnected(*conn_, options_.reconnectTick, options_.reconnectLimit, run)) {
      break;
    }
    if (run.stop_requested()) return;
    logger_->Error("DEDAru cannot connect to CVA: ", err);
  }
  registrationTask(run, rpc_package);
}

void Server::dispatch(const Directive& directive, std::stop_token run) {
  if (!directive.has_rpc()) {
    logger_->submitLog("error", "directive without an rpc part", std::nullopt);
    return;
  }
  auto found = handlers_.find(directive.rpc().path());
  if (found == handlers_.end()) {
    logger_->submitLog("error", base::Sprintf("unknown rpc path: %s", directive.rpc().path()),
                       std::nullopt);
    return;
  }
  std::lock_guard lock(threads_mu_);
  if (run.stop_requested()) return;
  for (auto& t : takeHandlerThreads(/*finished_only=*/true)) t.thread.join();
  wg_.Add();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const Handler& handler = found->second;
  base::Result<std::thread> started = options_.startThread([this, directive, &handler, finished] {
    base::Guard([&] { handlerTask(directive, handler); });
    finished->store(true);
  });
  if (!started) {
    // This directive fails; the stream and the next directives go on.
    wg_.Done();
    logger_->WithFields({{"rpc.path", directive.rpc().path()}});
    logger_->Error("failed to handle the payload.", started.error());
    logger_->ClearFields(kDirectiveFields);
    return;
  }
  handler_threads_.push_back({std::move(*started), finished});
}

void Server::handlerTask(const Directive& directive, const Handler& handler) {
  struct CountDone {
    WaitGroup& wg;
    ~CountDone() { wg.Done(); }
  } count_done{wg_};

  logger_->WithFields({{"rpc.path", directive.rpc().path()}});
  // Not the run context: stopping the server lets a handler finish, yet it can see the stop.
  const base::Context context = ddlogger::NewContext(handlerContext_, *logger_);
  const auto start = std::chrono::steady_clock::now();
  base::Result<std::any> result = handler(context, directive.rpc().payload());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const int code = result.ok() ? static_cast<int>(grpc::StatusCode::OK)
                               : result.error().FindCode().value_or(grpc::StatusCode::UNKNOWN);
  logger_->WithFields({{"code", CodeName(code)},
                       {"request_duration", base::FormatArg::FloatText(elapsed.count())}});
  if (!result.ok()) logger_->Error("failed to handle the payload.", result.error());
  logger_->ClearFields(kDirectiveFields);
}

std::vector<Server::HandlerThread> Server::takeHandlerThreads(bool finished_only) {
  std::vector<HandlerThread> taken;
  for (auto it = handler_threads_.begin(); it != handler_threads_.end();) {
    if (!finished_only || it->finished->load()) {
      taken.push_back(std::move(*it));
      it = handler_threads_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace directives
