#include "platform/win/exclusive_port.h"

#include <condition_variable>
#include <mutex>

#include "common/base/format.h"
#include "localgrpc/listen_address.h"
#include "localgrpc/listener.h"

namespace localgrpc {

// gRPC's Windows transport can neither take over a socket nor connections that the program
// accepted itself, so the listener binds the address itself, exclusively: that gives the system's
// reason when the port is taken, and holds the port while the TLS material is made and loaded.
// AttachTo then releases it and has gRPC bind the same address; the server calls it last before
// the server is built, so the port is free only for the moment until gRPC's bind (a process that
// took it then would make the build fail, never share the port). gRPC reports no failure of its
// own listener afterwards, so Serve only waits for Stop.
struct Listener::Impl {
  std::unique_ptr<platform::ExclusivePort> held;
  std::string host;
  std::mutex mu;
  std::condition_variable stop_requested;
  bool stopped = false;  // guarded by mu
};

Listener::Listener(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

Listener::~Listener() { Stop(); }

base::Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& address) {
  auto parts = SplitListenAddress(address);
  if (!parts) return base::Errorf("listen tcp %s: not an IPv4 address with a port", address);
  auto held = platform::ExclusivePort::Bind(parts->host, parts->port);
  if (!held.ok()) return held.error();
  auto impl = std::make_unique<Impl>();
  impl->host = parts->host;
  int port = (*held)->port();
  impl->held = std::move(*held);
  return std::unique_ptr<Listener>(new Listener(std::move(impl), port));
}

void Listener::AttachTo(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> credentials) {
  impl_->held->Release();
  builder.AddListeningPort(impl_->host + ":" + std::to_string(port_), std::move(credentials));
}

base::Status Listener::Serve() {
  std::unique_lock lock(impl_->mu);
  impl_->stop_requested.wait(lock, [this] { return impl_->stopped; });
  return std::nullopt;
}

void Listener::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
  }
  impl_->stop_requested.notify_all();
}

}  // namespace localgrpc
