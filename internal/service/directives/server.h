// The directive server: registers with the device agent for the directives of one protocol
// package, runs the handler bound to each directive's method path on a task of its own, and
// registers anew whenever the stream from the device agent ends or fails.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "common/base/thread_start.h"
#include "corvane/localagent/local_agent.grpc.pb.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/directives/sync.h"

namespace directives {

// Handles one directive: takes the request context (which holds a copy of the shipping logger and
// ends with "context canceled" once the server is stopped) and the payload bytes; the result is
// discarded, an error is logged with its gRPC code.
using Handler =
    std::function<base::Result<std::any>(const base::Context& ctx, const std::string& payload)>;

// Pauses and limits of the server; tests shorten them.
struct Options {
  // While reconnecting: how often the connection is checked and how long one wait lasts.
  std::chrono::nanoseconds reconnectTick = std::chrono::seconds(3);
  std::chrono::nanoseconds reconnectLimit = std::chrono::seconds(3600);
  // Pause before registering again after an Unimplemented answer.
  std::chrono::nanoseconds unimplementedPause = std::chrono::seconds(1);
  // A clean end of a stream that lived shorter than this is a quick end. The first quick end is
  // followed by an immediate registration, each further one in a row by a pause that starts at
  // quickEndPauseFirst and doubles up to quickEndPauseMax; a longer-lived stream starts afresh.
  std::chrono::nanoseconds quickEndLifetime = std::chrono::seconds(1);
  std::chrono::nanoseconds quickEndPauseFirst = std::chrono::milliseconds(100);
  std::chrono::nanoseconds quickEndPauseMax = std::chrono::seconds(5);
  // A stream that failed (other than with Unimplemented) on a ready connection is followed by a
  // pause before the reconnect task's first look at the connection: failedStreamPauseFirst (the
  // reconnect tick), doubled after each further such failure up to failedStreamPauseMax; a stream
  // that lived at least longStreamLifetime starts afresh. An agent that refuses every stream is
  // then asked ever less often, not every 3 seconds with two error records each time.
  std::chrono::nanoseconds failedStreamPauseFirst = std::chrono::seconds(3);
  std::chrono::nanoseconds failedStreamPauseMax = std::chrono::seconds(60);
  std::chrono::nanoseconds longStreamLifetime = std::chrono::seconds(60);
  // Whether the older-agent message was logged; null: the process-wide flag.
  std::atomic<bool>* olderAgentReported = nullptr;
  // Starts the server's threads: the registration or reconnect task and each handler task.
  base::ThreadStarter startThread = base::StartThread;
};

// The fields removed from the shipping logger after each directive, in this order.
extern const std::vector<std::string> kDirectiveFields;

class Server {
 public:
  // A server over the device agent's connection `conn`, with `directiveClient` a client of
  // DirectivesService over it; `logger` is shared with the caller and its fields are changed in
  // place.
  Server(std::shared_ptr<grpc::ChannelInterface> conn,
         std::unique_ptr<corvane::localagent::DirectivesService::StubInterface> directiveClient,
         std::shared_ptr<ddlogger::Logger> logger, Options options = {});
  // Stops the server and waits, without a limit, until Run has returned and every handler task
  // has finished: no task of the server outlives it.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers for `rpc_package` and serves directives until Stop; then returns no error, after
  // its registration or reconnect task has ended. Returns at once when Stop came first. Called
  // once, before the server's destruction begins.
  base::Status Run(const std::string& rpc_package);

  // Ends Run, ends the handlers' contexts, and waits until Run has returned and every handler
  // task has finished, or until `ctx` ends; returns no error either way. Never waits for the
  // device agent, also not during a reconnect wait.
  base::Status Stop(const base::Context& ctx);

 private:
  friend void Register(Server& server, const std::string& path, Handler handler);

  struct HandlerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void registrationTask(std::stop_token run, const std::string& rpc_package);
  // Waits while the connection is idle or connecting; true when it is then ready.
  bool awaitConnectionAttempt(std::stop_token run);
  void reconnectTask(std::stop_token run, const base::Error& err, const std::string& rpc_package);
  // Starts the registration or reconnect task `body`; when no thread can be had, logs that once
  // and tries again every reconnect tick. False when the stop came first.
  bool startLinkTask(std::stop_token run, std::function<void()> body, std::thread& task);
  void dispatch(const corvane::localagent::Directive& directive, std::stop_token run);
  void handlerTask(const corvane::localagent::Directive& directive, const Handler& handler);
  // Takes the handler threads out of the list: all, or only those that have finished. The
  // caller holds threads_mu_ and joins them.
  std::vector<HandlerThread> takeHandlerThreads(bool finished_only);
  // Requests the end of Run and of the handlers' contexts; after it no handler task starts.
  void requestStop();

  std::unique_ptr<corvane::localagent::DirectivesService::StubInterface> directiveClient_;
  std::unordered_map<std::string, Handler> handlers_;
  // The run context: Stop requests it, Run and its tasks watch it.
  std::stop_source cancel_;
  // The parent of every handler's context; Stop cancels it.
  base::Context handlerContext_;
  std::shared_ptr<ddlogger::Logger> logger_;
  WaitGroup wg_;
  // Counts Run while it runs. Run keeps its own reference, so that signalling its end is the last
  // thing it does and never touches a server that is being destroyed.
  std::shared_ptr<WaitGroup> running_ = std::make_shared<WaitGroup>();
  std::shared_ptr<grpc::ChannelInterface> conn_;
  ErrorHandoff errChan_;
  Options options_;
  std::atomic<bool>* olderAgentReported_;
  // The pause before the reconnect task's first look at the connection after a failed stream.
  // Only the one registration or reconnect task uses it; Run joins each before starting the next.
  std::chrono::nanoseconds failedStreamPause_{0};

  std::mutex threads_mu_;  // also orders a handler's start against Stop
  std::vector<HandlerThread> handler_threads_;
};

// A server with a DirectivesService client over `conn`, no handlers and the production pauses.
std::unique_ptr<Server> NewServer(std::shared_ptr<grpc::ChannelInterface> conn,
                                  std::shared_ptr<ddlogger::Logger> logger, Options options = {});

// Binds `handler` to the full method path `path`. Bind every handler before Run. A path bound
// already raises base::Panic "cannot register handler twice".
void Register(Server& server, const std::string& path, Handler handler);

}  // namespace directives
