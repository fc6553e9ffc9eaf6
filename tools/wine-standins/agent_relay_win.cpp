// agent_relay: stands in for the device agent's process under Wine, where the device agent
// simulator (a Linux program) is not a Windows process. Copied into the Wine prefix as
// "corvane-agent.exe", it listens on the agent's local port and relays every connection, bytes
// unchanged (TLS included), to the simulator's real address.
//   agent_relay <listen host:port> <target host:port>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Address {
  std::string host;
  std::string port;
};

bool ParseAddress(const std::string& text, Address& address) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  address = {text.substr(0, colon), text.substr(colon + 1)};
  return true;
}

// A connected or listening TCP socket of `address`, or INVALID_SOCKET.
SOCKET Open(const Address& address, bool listening) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0) return INVALID_SOCKET;
  SOCKET s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  bool ok = s != INVALID_SOCKET;
  if (ok && listening) {
    // Wine keeps a listening socket's descriptor in its server process, and its TCP table then
    // names no owner; setting an option brings the descriptor into this process, which the table
    // then names, as Windows does.
    BOOL keepalive = TRUE;
    ok = ::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 && ::listen(s, SOMAXCONN) == 0 &&
         ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&keepalive), sizeof keepalive) == 0;
  } else if (ok) {
    ok = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  }
  ::freeaddrinfo(found);
  if (!ok && s != INVALID_SOCKET) {
    ::closesocket(s);
    s = INVALID_SOCKET;
  }
  return s;
}

// Copies `from` to `to` until `from` ends or fails, then ends the sending side of `to`.
void Pump(SOCKET from, SOCKET to) {
  char buffer[16384];
  while (true) {
    int n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    for (int sent = 0; sent < n;) {
      int m = ::send(to, buffer + sent, n - sent, 0);
      if (m <= 0) {
        ::shutdown(to, SD_BOTH);
        return;
      }
      sent += m;
    }
  }
  ::shutdown(to, SD_SEND);
}

void Relay(SOCKET client, Address target) {
  SOCKET upstream = Open(target, false);
  if (upstream == INVALID_SOCKET) {
    std::fprintf(stderr, "agent_relay: cannot reach %s:%s (%d)\n", target.host.c_str(), target.port.c_str(),
                 ::WSAGetLastError());
    ::closesocket(client);
    return;
  }
  std::thread back(Pump, upstream, client);
  Pump(client, upstream);
  back.join();
  ::closesocket(upstream);
  ::closesocket(client);
}

}  // namespace

int main(int argc, char** argv) {
  Address listen_address, target;
  if (argc != 3 || !ParseAddress(argv[1], listen_address) || !ParseAddress(argv[2], target)) {
    std::fprintf(stderr, "usage: agent_relay <listen host:port> <target host:port>\n");
    return 2;
  }
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET listener = Open(listen_address, true);
  if (listener == INVALID_SOCKET) {
    std::fprintf(stderr, "agent_relay: cannot listen on %s (%d)\n", argv[1], ::WSAGetLastError());
    return 1;
  }
  std::printf("agent_relay: listening on %s, relaying to %s\n", argv[1], argv[2]);
  std::fflush(stdout);
  while (true) {
    SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    std::thread(Relay, client, target).detach();
  }
}
