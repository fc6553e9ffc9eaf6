// A stand-in for the device agent: a TLS gRPC server of DirectivesService.Register that streams
// directives, on command, to every client registered at the time.
#pragma once

#include <grpcpp/server.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "corvane/localagent/local_agent.pb.h"
#include "corvane/remote_assist_agent/session_info.pb.h"

namespace cvasim {

struct AgentOptions {
  // Host and port to listen on; port 0 takes a free one.
  std::string listen = "127.0.0.1:52022";
  // The server certificate chain and key (PEM files).
  std::string cert_file;
  std::string key_file;
  // With a CA file, clients must present a certificate issued by it.
  std::string client_ca_file;
  // The shortest time between two keepalive pings of a client, while no data flows, that is not
  // held against it; zero: gRPC's default (five minutes; the third ping held against a client
  // ends its connection).
  std::chrono::milliseconds min_ping_interval{0};
};

// Receives one line for every event of the agent (registrations, answers, stream ends); called
// from gRPC threads, possibly several at once.
using EventSink = std::function<void(const std::string& line)>;

class Agent {
 public:
  Agent(AgentOptions options, EventSink events);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Starts listening; when the configured port is 0, later restarts keep the port taken now.
  base::Status Start();
  // The port listened on; 0 before Start.
  int port() const;

  // Sends `directive` on every open stream; returns how many streams took it.
  size_t Send(const corvane::localagent::Directive& directive);
  // A directive of `path` carrying `payload`.
  size_t SendRaw(const std::string& path, const std::string& payload);
  // A start directive (UpdateSessionMaster) carrying `session`.
  size_t SendStart(const corvane::remote_assist_agent::SessionInfo& session);
  // An end directive (EndSessionMaster) for the session `session_id`.
  size_t SendEnd(const std::string& session_id);
  // Ends every open stream with status OK once its queued directives are written; from then on
  // they no longer count as open.
  size_t CloseStreams();
  // While on, registrations are answered with status Unimplemented.
  void SetUnimplemented(bool on);
  // While set, registrations are answered with status `code` (Unimplemented as SetUnimplemented
  // does); nullopt accepts them again.
  void SetRefusal(std::optional<grpc::StatusCode> code);
  // While on, every stream is ended with status OK as soon as its registration is accepted.
  void SetCloseAtOnce(bool on);

  // Stops listening and cuts every connection; Up listens again on the same port.
  void Down();
  base::Status Up();
  // Down and Up at once: every client loses its connection and may come back.
  base::Status Drop();

  // How many streams are open now.
  size_t open_streams() const;
  // The rpc_package of every registration so far, in order (answered or not).
  std::vector<std::string> registrations() const;
  // Waits until `count` registrations have arrived in all; false on timeout.
  bool WaitForRegistrations(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` streams are open; false on timeout.
  bool WaitForOpenStreams(size_t count, std::chrono::milliseconds timeout) const;

 private:
  class Stream;
  class Service;

  void Emit(const std::string& line) const;
  // Book-keeping of the open streams, called by the service and the streams.
  void AddStream(const std::shared_ptr<Stream>& stream);
  void RemoveStream(const Stream* stream);
  void NoteRegistration(const std::string& rpc_package);
  std::optional<grpc::StatusCode> refusal() const;
  bool close_at_once() const;
  std::vector<std::shared_ptr<Stream>> Streams() const;

  AgentOptions options_;
  EventSink events_;
  std::unique_ptr<Service> service_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::unique_ptr<grpc::Server> server_;
  std::string host_;
  int port_ = 0;
  std::optional<grpc::StatusCode> refusal_;
  bool close_at_once_ = false;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::vector<std::string> registrations_;
};

}  // namespace cvasim
