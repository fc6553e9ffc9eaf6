// Dialling the device agent's local gRPC endpoint.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "common/base/error.h"
#include "common/config/client.h"

namespace service {

// A TLS channel to `client`'s target, trusting its CA pool (the system's roots without one),
// presenting its client certificate and expecting its server name when these are set; TLS with
// default settings when `client` carries no TLS settings. The channel connects in the background;
// the only error is a target that gRPC cannot use ("invalid target for the device agent: %q").
base::Result<std::shared_ptr<grpc::Channel>> connectForPlatform(const common::config::Client& client);

}  // namespace service
