#include "tools/cva-sim/agent.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <utility>

#include "common/base/format.h"
#include "corvane/localagent/local_agent.grpc.pb.h"

namespace cvasim {
namespace {

using corvane::localagent::Directive;
using corvane::localagent::RegisterRequest;

constexpr char kStartPath[] = "/corvane.remote_assist_agent.SessionMasters/UpdateSessionMaster";
constexpr char kEndPath[] = "/corvane.remote_assist_agent.SessionMasters/EndSessionMaster";

base::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("cannot read %s", path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// One registration's stream. Directives are written one at a time from a queue; a close waits
// until the queue is written. StartWrite and Finish are never called under a lock, since gRPC may
// run the reactions of a call on the thread that starts an operation.
class Agent::Stream final : public grpc::ServerWriteReactor<Directive> {
 public:
  Stream(Agent* agent, std::string peer) : agent_(agent), peer_(std::move(peer)) {}

  // Keeps the stream alive until gRPC is done with it.
  void Hold(std::shared_ptr<Stream> self) {
    std::lock_guard lock(mu_);
    self_ = std::move(self);
  }

  // Queues `directive`; false when the stream is closing.
  bool Push(const Directive& directive) {
    std::unique_lock lock(mu_);
    if (closing_) return false;
    queue_.push_back(directive);
    if (writing_) return true;
    writing_ = true;
    const Directive* next = &queue_.front();
    lock.unlock();
    StartWrite(next);
    return true;
  }

  // Ends the stream with `status` once the queue is written; false when it is already closing.
  bool Close(grpc::Status status) {
    std::unique_lock lock(mu_);
    if (closing_) return false;
    closing_ = true;
    final_ = std::move(status);
    FinishIfIdle(lock);
    return true;
  }

  const std::string& peer() const { return peer_; }

 private:
  void OnWriteDone(bool ok) override {
    std::unique_lock lock(mu_);
    writing_ = false;
    queue_.pop_front();
    if (!ok) {
      // The call is over (cancelled or the connection is gone).
      closing_ = true;
      final_ = grpc::Status::CANCELLED;
      queue_.clear();
    }
    if (queue_.empty()) {
      FinishIfIdle(lock);
      return;
    }
    writing_ = true;
    const Directive* next = &queue_.front();
    lock.unlock();
    StartWrite(next);
  }

  void OnCancel() override {
    std::unique_lock lock(mu_);
    closing_ = true;
    final_ = grpc::Status::CANCELLED;
    FinishIfIdle(lock);
  }

  void OnDone() override {
    std::shared_ptr<Stream> self;
    {
      std::lock_guard lock(mu_);
      self = std::move(self_);
    }
    agent_->RemoveStream(this);
  }

  // Calls Finish when closing and no write is in flight; releases `lock`.
  void FinishIfIdle(std::unique_lock<std::mutex>& lock) {
    if (!closing_ || writing_ || finished_) return;
    finished_ = true;
    grpc::Status status = final_;
    lock.unlock();
    Finish(status);
  }

  Agent* agent_;
  std::string peer_;
  std::shared_ptr<Stream> self_;
  std::mutex mu_;
  std::deque<Directive> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  grpc::Status final_;
};

class Agent::Service final : public corvane::localagent::DirectivesService::CallbackService {
 public:
  explicit Service(Agent* agent) : agent_(agent) {}

  grpc::ServerWriteReactor<Directive>* Register(grpc::CallbackServerContext* context,
                                                const RegisterRequest* request) override {
    auto stream = std::make_shared<Stream>(agent_, context->peer());
    stream->Hold(stream);
    agent_->NoteRegistration(request->rpc_package());
    if (auto refusal = agent_->refusal(); refusal == grpc::StatusCode::UNIMPLEMENTED) {
      agent_->Emit(base::Sprintf("registration rpc_package=%q peer=%s answered Unimplemented",
                                 request->rpc_package(), stream->peer()));
      stream->Close(grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                                 "unknown service corvane.localagent.DirectivesService"));
    } else if (refusal) {
      agent_->Emit(base::Sprintf("registration rpc_package=%q peer=%s answered code %d",
                                 request->rpc_package(), stream->peer(), static_cast<int>(*refusal)));
      stream->Close(grpc::Status(*refusal, "refused by cva-sim"));
    } else if (agent_->close_at_once()) {
      agent_->Emit(base::Sprintf("registration rpc_package=%q peer=%s closed at once",
                                 request->rpc_package(), stream->peer()));
      stream->Close(grpc::Status::OK);
    } else {
      // Counted as open before it is reported, so that a directive sent on the report reaches it.
      agent_->AddStream(stream);
      agent_->Emit(base::Sprintf("registration rpc_package=%q peer=%s", request->rpc_package(),
                                 stream->peer()));
    }
    return stream.get();
  }

 private:
  Agent* agent_;
};

Agent::Agent(AgentOptions options, EventSink events)
    : options_(std::move(options)), events_(std::move(events)) {}

Agent::~Agent() { Down(); }

base::Status Agent::Start() {
  auto colon = options_.listen.rfind(':');
  if (colon == std::string::npos) return base::Errorf("listen address %q has no port", options_.listen);
  {
    std::lock_guard lock(mu_);
    host_ = options_.listen.substr(0, colon);
    port_ = std::atoi(options_.listen.c_str() + colon + 1);
  }
  return Up();
}

int Agent::port() const {
  std::lock_guard lock(mu_);
  return port_;
}

base::Status Agent::Up() {
  auto key = ReadFile(options_.key_file);
  if (!key.ok()) return key.error();
  auto cert = ReadFile(options_.cert_file);
  if (!cert.ok()) return cert.error();
  grpc::SslServerCredentialsOptions tls(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  if (!options_.client_ca_file.empty()) {
    auto ca = ReadFile(options_.client_ca_file);
    if (!ca.ok()) return ca.error();
    tls = grpc::SslServerCredentialsOptions(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    tls.pem_root_certs = *ca;
  }
  tls.pem_key_cert_pairs.push_back({*key, *cert});

  std::lock_guard lock(mu_);
  if (server_ != nullptr) return std::nullopt;
  auto service = std::make_unique<Service>(this);
  std::string address = host_ + ":" + std::to_string(port_);
  int bound = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::SslServerCredentials(tls), &bound);
  builder.RegisterService(service.get());
  if (options_.min_ping_interval.count() > 0) {
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                               static_cast<int>(options_.min_ping_interval.count()));
  }
  auto server = builder.BuildAndStart();
  if (server == nullptr || bound == 0) return base::Errorf("cannot listen on %s", address);
  port_ = bound;
  service_ = std::move(service);
  server_ = std::move(server);
  return std::nullopt;
}

void Agent::Down() {
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<Service> service;
  {
    std::lock_guard lock(mu_);
    server = std::move(server_);
    service = std::move(service_);
  }
  if (server == nullptr) return;
  // Every call is cancelled at once; the reactions of the streams take mu_, so it is not held.
  server->Shutdown(std::chrono::system_clock::now());
  server->Wait();
}

base::Status Agent::Drop() {
  Down();
  return Up();
}

size_t Agent::Send(const Directive& directive) {
  size_t sent = 0;
  for (const auto& stream : Streams()) {
    if (stream->Push(directive)) ++sent;
  }
  return sent;
}

size_t Agent::SendRaw(const std::string& path, const std::string& payload) {
  Directive directive;
  directive.mutable_rpc()->set_path(path);
  directive.mutable_rpc()->set_payload(payload);
  return Send(directive);
}

size_t Agent::SendStart(const corvane::remote_assist_agent::SessionInfo& session) {
  return SendRaw(kStartPath, session.SerializeAsString());
}

size_t Agent::SendEnd(const std::string& session_id) {
  corvane::remote_assist_agent::EndSession end;
  end.set_session_id(session_id);
  return SendRaw(kEndPath, end.SerializeAsString());
}

size_t Agent::CloseStreams() {
  // Closed streams no longer count as open, even while their last directives are written.
  std::vector<std::shared_ptr<Stream>> closing;
  {
    std::lock_guard lock(mu_);
    closing.swap(streams_);
    changed_.notify_all();
  }
  size_t closed = 0;
  for (const auto& stream : closing) {
    if (stream->Close(grpc::Status::OK)) {
      ++closed;
      Emit(base::Sprintf("closed the stream of %s", stream->peer()));
    }
  }
  return closed;
}

void Agent::SetUnimplemented(bool on) {
  SetRefusal(on ? std::optional(grpc::StatusCode::UNIMPLEMENTED) : std::nullopt);
}

void Agent::SetRefusal(std::optional<grpc::StatusCode> code) {
  std::lock_guard lock(mu_);
  refusal_ = code;
}

std::optional<grpc::StatusCode> Agent::refusal() const {
  std::lock_guard lock(mu_);
  return refusal_;
}

void Agent::SetCloseAtOnce(bool on) {
  std::lock_guard lock(mu_);
  close_at_once_ = on;
}

bool Agent::close_at_once() const {
  std::lock_guard lock(mu_);
  return close_at_once_;
}

size_t Agent::open_streams() const {
  std::lock_guard lock(mu_);
  return streams_.size();
}

std::vector<std::string> Agent::registrations() const {
  std::lock_guard lock(mu_);
  return registrations_;
}

bool Agent::WaitForRegistrations(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return registrations_.size() >= count; });
}

bool Agent::WaitForOpenStreams(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return streams_.size() >= count; });
}

void Agent::Emit(const std::string& line) const {
  if (events_) events_(line);
}

void Agent::AddStream(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mu_);
  streams_.push_back(stream);
  changed_.notify_all();
}

void Agent::RemoveStream(const Stream* stream) {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      if (it->get() == stream) {
        streams_.erase(it);
        removed = true;
        break;
      }
    }
    changed_.notify_all();
  }
  if (removed) Emit(base::Sprintf("stream of %s ended", stream->peer()));
}

void Agent::NoteRegistration(const std::string& rpc_package) {
  std::lock_guard lock(mu_);
  registrations_.push_back(rpc_package);
  changed_.notify_all();
}

std::vector<std::shared_ptr<Agent::Stream>> Agent::Streams() const {
  std::lock_guard lock(mu_);
  return streams_;
}

}  // namespace cvasim
