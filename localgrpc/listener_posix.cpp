/*
 * Opens an IPv4 listening socket, accepts connections in a loop of its own and hands each one to
 * gRPC as an open descriptor. Listen makes the socket, AttachTo gets the acceptor from the server
 * builder, and Serve passes connections to that acceptor, so AttachTo must come before the first
 * connection is served. Stop and Serve share the `stopped` flag under the mutex; Stop also shuts
 * the socket down, so that it ends a blocked accept as well as a pause between retries.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "localgrpc/listen_address.h"
#include "localgrpc/listener.h"

namespace localgrpc {

namespace {

// Pauses after a failed accept for want of descriptors or memory: doubled after each failure in a
// row, from the first to the longest.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

std::string Reason(int err) { return base::SystemErrorText(std::error_code(err, std::generic_category())); }

// What Serve does next: accept again at once, accept again after a pause, or return the error.
enum class AcceptFailure { kRetryNow, kRetryLater, kFinal };

AcceptFailure Classify(int err) {
  switch (err) {
    // An interrupted call, or an error of the one connection being accepted (accept(2) passes the
    // pending network errors of a new connection on).
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptFailure::kRetryNow;
    // A shortage that passes.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::kRetryLater;
    // Errors of the listening socket itself, such as EBADF, would come back on each retry, so they
    // end serving.
    default:
      return AcceptFailure::kFinal;
  }
}

}  // namespace

struct Listener::Impl {
  // Closed by ~Listener, or by `fail` in Listen while no Listener exists yet; Impl itself does not
  // close it.
  int fd = -1;
  std::string bound_address;  // "<host>:<port>" as bound
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor;
  std::mutex mu;
  std::condition_variable stop_requested;
  bool stopped = false;  // guarded by mu

  bool Stopped() {
    std::lock_guard lock(mu);
    return stopped;
  }
};

Listener::Listener(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

// Serve must have returned before this runs, as it still uses impl_ after Stop has woken it.
Listener::~Listener() {
  Stop();
  ::close(impl_->fd);
}

base::Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& address) {
  auto parts = SplitListenAddress(address);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // inet_pton takes only dotted IPv4 text and looks up no names, so "localhost" is refused here.
  if (!parts || ::inet_pton(AF_INET, parts->host.c_str(), &addr.sin_addr) != 1) {
    return base::Errorf("listen tcp %s: not an IPv4 address with a port", address);
  }
  addr.sin_port = htons(static_cast<uint16_t>(parts->port));

  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) return base::Errorf("listen tcp %s: socket: %s", address, Reason(errno));
  auto fail = [&](const char* step) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(impl->fd);
    return base::Errorf("listen tcp %s: %s: %s", address, step, Reason(err));
  };
  // A restarted service must not wait until the connections of the previous one have timed out.
  int on = 1;
  if (::setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt");
  if (::bind(impl->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(impl->fd, SOMAXCONN) != 0) return fail("listen");
  // For port 0 the system picks the port at bind, so the real one is read back for port() and for
  // the text of accept errors.
  socklen_t size = sizeof addr;
  if (::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return fail("getsockname");
  int bound = ntohs(addr.sin_port);
  impl->bound_address = parts->host + ":" + std::to_string(bound);
  return std::unique_ptr<Listener>(new Listener(std::move(impl), bound));
}

void Listener::AttachTo(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> credentials) {
  impl_->acceptor = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, std::move(credentials));
}

base::Status Listener::Serve() {
  std::chrono::milliseconds pause{0};
  while (true) {
    int conn = ::accept4(impl_->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Saved before the calls below can change errno; it has a meaning only when `conn` is
    // negative.
    int err = errno;
    // Checked before the error is classified: after Stop's shutdown accept fails with EINVAL,
    // which Classify would call final. A connection that was accepted just as Stop ran is closed
    // here, not handed on.
    if (impl_->Stopped()) {
      if (conn >= 0) ::close(conn);
      return std::nullopt;
    }
    if (conn < 0) {
      switch (Classify(err)) {
        case AcceptFailure::kRetryNow:
          continue;
        case AcceptFailure::kRetryLater: {
          // Failures in a row wait 5, 10, 20 and so on up to 640 ms, then 1000 ms each time.
          pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
          std::unique_lock lock(impl_->mu);
          // Stop cuts the pause short; the next accept then fails on the shut-down socket and the
          // check above returns.
          impl_->stop_requested.wait_for(lock, pause, [this] { return impl_->stopped; });
          continue;
        }
        case AcceptFailure::kFinal:
          return base::Errorf("accept tcp %s: %s", impl_->bound_address, Reason(err));
      }
    }
    // Only a successful accept resets the pause; a failure that is retried at once leaves it as it
    // is.
    pause = std::chrono::milliseconds{0};
    // Sends small writes at once instead of holding them back to be merged.
    int on = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters connection;
    connection.listener_fd = impl_->fd;
    connection.fd = conn;
    impl_->acceptor->HandleNewConnection(&connection);  // the server owns `conn` from here
  }
}

void Listener::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    // Set before the shutdown, so that a Serve woken by it already sees the flag and returns none
    // instead of an error.
    impl_->stopped = true;
  }
  impl_->stop_requested.notify_all();
  ::shutdown(impl_->fd, SHUT_RDWR);  // wakes a blocked accept
}

}  // namespace localgrpc
