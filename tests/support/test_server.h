// HTTP and HTTPS servers on 127.0.0.1 with a free port, for tests of clients. Register handlers
// on server() before Start(); the server stops and its thread is joined on destruction. Stopping
// waits up to a second for connections that clients keep alive, so destroy clients first.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/test_pki.h"

namespace testsupport {

// A port on 127.0.0.1 on which nothing listens, so connections to it are refused.
int RefusingPort();

class TestHttpServer {
 public:
  // A plain HTTP server.
  TestHttpServer();
  // An HTTPS server presenting `cert`; with `client_ca_file` it also demands a client
  // certificate issued by that CA.
  explicit TestHttpServer(const CertKeyFiles& cert, const std::string& client_ca_file = "");
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // The underlying server, for registering handlers and settings.
  httplib::Server& server() { return *server_; }

  // Binds 127.0.0.1 on a free port and serves on a thread of its own; returns once serving.
  void Start();
  int port() const { return port_; }
  // "<scheme>://localhost:<port>" followed by `path`.
  std::string Url(std::string_view path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

// A TCP socket listening on 127.0.0.1 with a free port that never accepts: connections complete
// in the kernel but nothing is ever read or answered.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
