// What the dial tests share: agent client settings from key maps, and a bounded connection wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <grpcpp/channel.h>
#include <nlohmann/json.hpp>

#include "common/config/client.h"
#include "common/config/source.h"

namespace service {

// Client settings made from a source of TLS keys and a source of client keys; a failure to load
// them fails the test.
inline std::shared_ptr<common::config::Client> Settings(const nlohmann::json& tls_keys,
                                                        const nlohmann::json& client_keys) {
  auto tls = common::config::NewClientTLSConfig(*common::config::NewMapSource(tls_keys));
  EXPECT_TRUE(tls.ok()) << tls.error().message();
  auto client = common::config::NewClient(*tls, *common::config::NewMapSource(client_keys));
  EXPECT_TRUE(client.ok()) << client.error().message();
  return *client;
}

// True when `channel` is connected within `within`.
inline bool Connects(const std::shared_ptr<grpc::Channel>& channel, std::chrono::seconds within) {
  return channel->WaitForConnected(std::chrono::system_clock::now() + within);
}

}  // namespace service
