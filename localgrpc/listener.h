// The TCP listener of the local server, opened by this program itself so that a failure to listen
// comes back with the system's own reason ("listen tcp 127.0.0.1:52025: bind: address already in
// use"), which gRPC's server builder does not report.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "common/base/error.h"

namespace localgrpc {

class Listener {
 public:
  // Listens on `address`, an IPv4 address and a port ("127.0.0.1:52025"; port 0 takes a free one).
  // Errors: "listen tcp <address>: <step>: <reason>" with the failing step (socket, bind, listen).
  // On Windows the address is bound exclusively (SO_EXCLUSIVEADDRUSE), and a bind that finds it in
  // use is tried again, 5 times in all, 500 ms apart (platform::ExclusivePort).
  static base::Result<std::unique_ptr<Listener>> Listen(const std::string& address);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port listened on.
  int port() const { return port_; }

  // Makes the server that `builder` builds take this listener's connections, over TLS with
  // `credentials`. Call once, as the last step before the server is built (on Windows the port is
  // let go here, for gRPC to bind).
  void AttachTo(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> credentials);

  // Serves the built server until Stop: returns none after Stop, else the error that ended
  // serving ("accept tcp <address>: <reason>"). Failures that concern one connection or a passing
  // shortage of resources are retried.
  base::Status Serve();

  // Makes Serve return; safe from any thread, also before Serve.
  void Stop();

 private:
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl, int port);

  std::unique_ptr<Impl> impl_;
  int port_;
};

}  // namespace localgrpc
