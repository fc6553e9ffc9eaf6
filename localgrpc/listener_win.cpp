#include <winsock2.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <mutex>

#include "common/base/format.h"
#include "internal/platform/win/win_error.h"
#include "localgrpc/listen_address.h"
#include "localgrpc/listener.h"

namespace localgrpc {

// gRPC's Windows transport cannot take over connections that the program accepted itself. So the
// listener binds the address itself, which gives the system's reason when the port is taken, and
// holds the port while the TLS material is made and loaded; AttachTo then closes its socket and has
// gRPC bind the same address at once. gRPC reports no failure of its own listener afterwards, so
// Serve only waits for Stop.
struct Listener::Impl {
  bool winsock_started = false;
  SOCKET socket = INVALID_SOCKET;
  std::string host;
  std::mutex mu;
  std::condition_variable stop_requested;
  bool stopped = false;  // guarded by mu
};

Listener::Listener(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

Listener::~Listener() {
  Stop();
  if (impl_->socket != INVALID_SOCKET) ::closesocket(impl_->socket);
  if (impl_->winsock_started) ::WSACleanup();
}

base::Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& address) {
  auto parts = SplitListenAddress(address);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (!parts || ::InetPtonA(AF_INET, parts->host.c_str(), &addr.sin_addr) != 1) {
    return base::Errorf("listen tcp %s: not an IPv4 address with a port", address);
  }
  addr.sin_port = htons(static_cast<u_short>(parts->port));

  auto impl = std::make_unique<Impl>();
  impl->host = parts->host;
  WSADATA data;
  if (int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
    return base::Errorf("listen tcp %s: WSAStartup: %s", address, platform::WinErrorText(static_cast<DWORD>(rc)));
  }
  impl->winsock_started = true;
  auto fail = [&](const char* step) {
    return base::Errorf("listen tcp %s: %s: %s", address, step,
                        platform::WinErrorText(static_cast<DWORD>(::WSAGetLastError())));
  };
  impl->socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (impl->socket == INVALID_SOCKET) return fail("socket");
  if (::bind(impl->socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(impl->socket, SOMAXCONN) != 0) return fail("listen");
  int size = sizeof addr;
  if (::getsockname(impl->socket, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return fail("getsockname");
  int bound = ntohs(addr.sin_port);
  return std::unique_ptr<Listener>(new Listener(std::move(impl), bound));
}

void Listener::AttachTo(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> credentials) {
  ::closesocket(impl_->socket);
  impl_->socket = INVALID_SOCKET;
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
