#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

int RefusingPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()), tls_(false) {}

TestHttpServer::TestHttpServer(const CertKeyFiles& cert, const std::string& client_ca_file)
    : server_(std::make_unique<httplib::SSLServer>(
          cert.cert.c_str(), cert.key.c_str(),
          client_ca_file.empty() ? nullptr : client_ca_file.c_str())),
      tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("test server: TLS set-up failed");
}

TestHttpServer::~TestHttpServer() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void TestHttpServer::Start() {
  // A worker waits this long on an idle kept-alive connection before it lets the server stop.
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens, so clients may connect at once; stop() only takes effect once the
  // accept loop runs, so wait for it here rather than in the destructor.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("test server: accept loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string TestHttpServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) +
         std::string(path);
}

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("silent listener: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    throw std::runtime_error("silent listener: bind/listen");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { close(fd_); }

}  // namespace testsupport
