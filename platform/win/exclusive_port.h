// A TCP port on an IPv4 address held by this process alone, until it hands the port on: the
// socket is bound with SO_EXCLUSIVEADDRUSE, so no other socket can bind that address and port,
// not even one asking for SO_REUSEADDR.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/base/error.h"

namespace platform {

// How a bind that finds the address in use is tried again: the port may be held for a moment by
// another socket (a connection of the dynamic port range, which 52025 lies in).
struct BindRetry {
  int attempts = 5;
  std::chrono::milliseconds pause{500};
  std::function<void(std::chrono::milliseconds)> sleep{};  // empty: std::this_thread::sleep_for
};

class ExclusivePort {
 public:
  // Starts Winsock and binds a listening TCP socket to `host` (an IPv4 address) and `port` (0: a
  // free one), trying the bind `retry.attempts` times while it fails with WSAEADDRINUSE. Errors:
  // "listen tcp <host>:<port>: <step>: <reason>" with the failing step (WSAStartup, socket,
  // setsockopt, bind, listen, getsockname); on every failure the socket is closed and Winsock's
  // use ended again.
  static base::Result<std::unique_ptr<ExclusivePort>> Bind(const std::string& host, int port,
                                                           const BindRetry& retry = {});
  // Release().
  ~ExclusivePort();
  ExclusivePort(const ExclusivePort&) = delete;
  ExclusivePort& operator=(const ExclusivePort&) = delete;

  // The port bound.
  int port() const { return port_; }
  // The bound socket, while held.
  SOCKET socket() const { return socket_; }

  // Closes the socket, so that the port is free for the next bind, and ends this use of Winsock.
  // Later calls do nothing.
  void Release();

 private:
  ExclusivePort() = default;

  bool winsock_started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace platform
