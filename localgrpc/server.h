// The local IPC server: the TLS gRPC endpoint on the loopback interface through which the assist
// app, once launched, fetches its launch token and asks for the secure attention sequence. Every
// unary call must carry the session's IPC token in the metadata "jwt".
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/base/error.h"
#include "common/base/exit.h"
#include "corvane/remote_assist_agent/session_info.pb.h"
#include "localgrpc/session_reader.h"

namespace ddlogger {
class Logger;
}
namespace grpc {
class Server;
class Service;
}
namespace services {
class RemoteAssistAPI;
}
namespace token {
struct Builder;
}
namespace winsystem {
class Launcher;
class Monitor;
}

namespace localgrpc {

class Listener;

// The endpoint: "localhost:52025", where the name stands for the IPv4 loopback address only.
inline constexpr const char* kListenAddress = "127.0.0.1:52025";

// Bounds on what local callers may take. Requests are empty messages and the metadata carries one
// token of a few hundred bytes. One connection runs at most kMaxConcurrentStreams calls, the others
// wait in the client; the server runs calls on at most kMaxServerThreads threads (polling threads
// included) and refuses a call that finds none free with RESOURCE_EXHAUSTED. The assist app makes
// one or two calls at a time, of which GetLaunchToken may hold its thread for kLaunchTokenWindow,
// and a call without a valid token is refused without waiting.
inline constexpr int kMaxReceiveMessageBytes = 1 << 20;
inline constexpr int kMaxMetadataBytes = 8 << 10;
inline constexpr int kMaxConcurrentStreams = 8;
inline constexpr int kMaxServerThreads = 16;

// GetLaunchToken waits this long for the launch token, reading it again after each pause.
inline constexpr std::chrono::milliseconds kLaunchTokenWindow{5000};
inline constexpr std::chrono::milliseconds kLaunchTokenPoll{500};

// Full method paths of the service LocalGRPC.
inline constexpr const char* kSendSasPath = "/corvane.remote_assist_agent.LocalGRPC/SendSas";
inline constexpr const char* kGetLaunchTokenPath = "/corvane.remote_assist_agent.LocalGRPC/GetLaunchToken";
inline constexpr const char* kRegisterPath = "/corvane.remote_assist_agent.LocalGRPC/Register";

// The metadata key of the IPC token.
inline constexpr const char* kTokenMetadataKey = "jwt";

// Call metadata: each key (lower case) with its values, in the order received.
using Metadata = std::multimap<std::string, std::string>;

// What the interceptor knows of a unary call.
struct IncomingContext {
  // The call's metadata; nullopt when none came with it.
  std::optional<Metadata> metadata;
};
struct UnaryServerInfo {
  std::string FullMethod;
};
// Runs the method itself; its error goes back to the caller.
using UnaryHandler = std::function<base::Status()>;

// What tests replace; production uses the defaults.
struct ServerOptions {
  // IPv4 address and port to listen on; tests take a free port with "127.0.0.1:0".
  std::string listen_address = kListenAddress;
  std::chrono::milliseconds launch_token_window = kLaunchTokenWindow;
  std::chrono::milliseconds launch_token_poll = kLaunchTokenPoll;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Pauses between reads of the launch token; empty: std::this_thread::sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Ends the process when serving fails, with the code and the reason; empty: base::ExitAfterFlush,
  // whose flushes write the reason to the file log and ship it as a record.
  std::function<void(int, const base::ExitReason&)> exit;
};

class Server {
 public:
  // All set once, never changed. `monitor` and `remoteAssistAPI` are kept but used by no call;
  // `configDirPath` is the folder of the private key file; `session` (not null) is where the calls
  // read the launch token and the active session.
  Server(std::shared_ptr<winsystem::Monitor> monitor, std::shared_ptr<winsystem::Launcher> launcher,
         std::shared_ptr<ddlogger::Logger> logger, std::string configDirPath,
         std::shared_ptr<services::RemoteAssistAPI> remoteAssistAPI, std::shared_ptr<token::Builder> tokenBuilder,
         std::shared_ptr<const SessionReader> session, ServerOptions options = {});
  // Stops serving and waits for the calls in progress. The service never does this: the server
  // lives as long as the process.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens (the listener's error unchanged), makes or checks the certificate folder as a protected
  // data folder (protectCertFileDir; its error unchanged), finds or makes the TLS files (getTLSFiles
  // with configDirPath and getCertFileDirPath(); their error unchanged), loads the credentials (their
  // error unchanged), builds the gRPC server with LocalGRPC, and serves on a thread of its own.
  // If serving ever ends with an error, that thread ends the process with exit code 1 and the
  // reason "unable to start local grpc server" with the error, which the exit's flushes log. Logs "local grpc server start succesful" and returns once
  // listening. Call once.
  base::Status StartGRPCServer();

  // The port listened on, once started.
  int port() const;

  // The token check that every unary call goes through. Rejects a call without metadata
  // (Unauthenticated, "Unable to get Metadata from GRPC request"), without exactly one "jwt" value
  // (Unauthenticated, "JWT Token doesn't exist"), and one whose token the builder's parser refuses
  // or that was not issued for the active session ("error parsing JWT Token : <reason>", status
  // Unknown); each with an error record and the field "rpc.path". Otherwise logs "local grpc
  // request successful" with "rpc.path" and returns what `handler` returns.
  base::Status authInterceptor(const IncomingContext& ctx, const UnaryServerInfo& info,
                               const UnaryHandler& handler) const;

  // The session's launch token, read every 500 ms for up to 5 s until it is not empty; then the
  // error "unable to get valid launchToken", logged as "userLaunchToken not available". Holds no
  // lock while waiting.
  base::Result<corvane::remote_assist_agent::UserLaunchToken> GetLaunchToken() const;

  // The launcher's UnlockSystem; its error unchanged.
  base::Status SendSas() const;

  // The stream of session starts is not provided: fails at once with "not implemented", status
  // Unimplemented.
  base::Status Register() const;

 private:
  std::shared_ptr<winsystem::Monitor> monitor_;
  std::shared_ptr<winsystem::Launcher> launcher_;
  std::shared_ptr<ddlogger::Logger> logger_;
  std::string configDirPath_;
  std::shared_ptr<services::RemoteAssistAPI> remoteAssistAPI_;
  std::shared_ptr<token::Builder> tokenBuilder_;
  std::shared_ptr<const SessionReader> session_;

  ServerOptions options_;
  std::unique_ptr<grpc::Service> service_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<grpc::Server> server_;
  std::thread serving_;
};

}  // namespace localgrpc
