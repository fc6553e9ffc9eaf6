// A local process calling the service's local IPC server as the assist app does (TLS trusting the
// server's certificate file, the token in the call's metadata), or as a hostile one might.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "tests/e2e/bench/host.h"

namespace e2e {

// One call's answer.
struct IpcAnswer {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
  std::string launch_token;  // on success
};

class IpcCaller {
 public:
  // Trusts the certificate that the service made on `host`; throws std::runtime_error when it
  // cannot be read.
  explicit IpcCaller(const Host& host);

  // A channel to "localhost:52025" on a connection of its own.
  std::shared_ptr<grpc::Channel> NewChannel() const;

  // GetLaunchToken on `channel` with the metadata `metadata` (key, value; keys may repeat), waiting
  // at most `limit` for the answer.
  static IpcAnswer GetLaunchToken(const std::shared_ptr<grpc::Channel>& channel,
                                  const std::vector<std::pair<std::string, std::string>>& metadata,
                                  std::chrono::milliseconds limit);

 private:
  std::string certificate_;
};

}  // namespace e2e
