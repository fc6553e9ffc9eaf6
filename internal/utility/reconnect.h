// Waiting for a gRPC client connection to come back after the peer went away.
#pragma once

#include <grpcpp/impl/codegen/channel_interface.h>

#include <chrono>
#include <stop_token>

namespace utility {

// The pause between asking the connection to connect and reading its state.
inline constexpr std::chrono::nanoseconds kReconnectStatePause{500};

// Every `period`, asks `conn` to leave the idle state and connect, pauses `pause` and reads its
// state: true as soon as it is ready, false once `limit` has passed or when `stop` is requested.
bool IsClientReconnected(grpc::ChannelInterface& conn, std::chrono::nanoseconds period,
                         std::chrono::nanoseconds limit, std::stop_token stop = {},
                         std::chrono::nanoseconds pause = kReconnectStatePause);

}  // namespace utility
