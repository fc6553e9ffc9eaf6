/*
 * Opens a listening IPv4 TCP socket that no other socket can share, and can retry when the address
 * is still in use. Bind fills the object step by step, and Release, also run by the destructor,
 * undoes just the steps that were reached. The order matters: Winsock first, the exclusive option
 * before bind, and the port read after it.
 */
#include "platform/win/exclusive_port.h"

#include <ws2tcpip.h>

#include <thread>

#include "common/base/format.h"
#include "platform/win/win_error.h"

namespace platform {

base::Result<std::unique_ptr<ExclusivePort>> ExclusivePort::Bind(const std::string& host, int port,
                                                                 const BindRetry& retry) {
  const std::string address = host + ":" + std::to_string(port);
  auto failed = [&](const char* step, int code) {
    return base::Errorf("listen tcp %s: %s: %s", address, step, WinErrorText(static_cast<DWORD>(code)));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::InetPtonA(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return base::Errorf("listen tcp %s: not an IPv4 address", address);
  }

  // Released (the socket closed, WSACleanup called) on every way out but success.
  std::unique_ptr<ExclusivePort> held(new ExclusivePort());
  WSADATA data;
  if (int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0) return failed("WSAStartup", rc);
  // Set only after success, because each WSACleanup must match a successful WSAStartup.
  held->winsock_started_ = true;
  held->socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (held->socket_ == INVALID_SOCKET) return failed("socket", ::WSAGetLastError());
  BOOL on = TRUE;
  if (::setsockopt(held->socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) !=
      0) {
    return failed("setsockopt", ::WSAGetLastError());
  }
  for (int attempt = 1;; ++attempt) {
    if (::bind(held->socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    int code = ::WSAGetLastError();
    // Other errors end at once; with attempts at 3 there are at most three binds and two pauses,
    // and 0 still makes one bind.
    if (code != WSAEADDRINUSE || attempt >= retry.attempts) return failed("bind", code);
    if (retry.sleep) {
      retry.sleep(retry.pause);
    } else {
      std::this_thread::sleep_for(retry.pause);
    }
  }
  if (::listen(held->socket_, SOMAXCONN) != 0) return failed("listen", ::WSAGetLastError());
  int size = sizeof addr;
  if (::getsockname(held->socket_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return failed("getsockname", ::WSAGetLastError());
  }
  // For port 0 the system picks a free port, and getsockname has put it into addr.
  held->port_ = ntohs(addr.sin_port);
  return held;
}

ExclusivePort::~ExclusivePort() { Release(); }

// May be called twice: the members are reset, so the second call does nothing. The socket is
// closed while Winsock is still up.
void ExclusivePort::Release() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (winsock_started_) ::WSACleanup();
  winsock_started_ = false;
}

}  // namespace platform
