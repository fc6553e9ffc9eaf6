// Dialling the device agent's local gRPC endpoint.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>

#include "common/base/error.h"
#include "common/config/client.h"

namespace service {

// Keepalive pings of a channel: one every `time`, also while no call is in flight; a ping left
// unanswered for `timeout` closes the connection, which ends its calls with status Unavailable.
struct Keepalive {
  std::chrono::milliseconds time;
  std::chrono::milliseconds timeout;
};

// The device agent's channel: a peer that stops answering (a hung agent, a connection gone
// half-open) ends the directive stream instead of leaving its read blocked for ever. gRPC servers
// by default hold pings closer than five minutes on a connection without data against the
// client and close the connection at the third, so the pings are five minutes apart.
inline constexpr Keepalive kAgentKeepalive{std::chrono::minutes(5), std::chrono::seconds(10)};

// Largest directive the channel accepts. Directives carry a session's details, a few kilobytes at
// most; a larger one fails its stream with RESOURCE_EXHAUSTED, like any other stream failure.
inline constexpr int kMaxDirectiveBytes = 1 << 20;

// A TLS channel to `client`'s target, trusting its CA pool (without one the system's roots: on
// Windows those of the machine's root store, elsewhere gRPC's default roots),
// presenting its client certificate and expecting its server name when these are set; TLS with
// default settings when `client` carries no TLS settings; with `keepalive` pings; receiving
// messages of at most kMaxDirectiveBytes. The channel connects in the background; the only error
// is a target that gRPC cannot use ("invalid target for the device agent: %q").
base::Result<std::shared_ptr<grpc::Channel>> connectForPlatform(
    const common::config::Client& client, const Keepalive& keepalive = kAgentKeepalive);

}  // namespace service
