// A program of its own: gRPC reads its default roots once per process.
#include "cmd/service/dial.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/config/testenv.h"
#include "tools/cva-sim/test_client.h"

namespace service {
namespace {

using namespace std::chrono_literals;
using common::config::NewMapSource;

// Client settings made from a source of TLS keys and a source of client keys.
std::shared_ptr<common::config::Client> Settings(const nlohmann::json& tls_keys,
                                                 const nlohmann::json& client_keys) {
  auto tls = common::config::NewClientTLSConfig(*NewMapSource(tls_keys));
  EXPECT_TRUE(tls.ok()) << tls.error().message();
  auto client = common::config::NewClient(*tls, *NewMapSource(client_keys));
  EXPECT_TRUE(client.ok()) << client.error().message();
  return *client;
}

bool Connects(const std::shared_ptr<grpc::Channel>& channel, std::chrono::seconds within) {
  return channel->WaitForConnected(std::chrono::system_clock::now() + within);
}

TEST(ConnectForPlatform, WithoutTLSSettingsSpeaksTLSWithTheDefaultRoots) {
  cvasim::AgentFixture agent;
  // gRPC reads its default roots once per process, at the first channel that needs them.
  common::config::ScopedEnv roots("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", agent.files.ca_cert);
  auto settings = Settings({}, {{"target", "localhost:" + std::to_string(agent.agent.port())},
                                {"insecure", true}});
  ASSERT_EQ(settings->TLSConfig(), nullptr);

  auto channel = connectForPlatform(*settings);
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  EXPECT_TRUE(Connects(*channel, 30s));
}

}  // namespace
}  // namespace service
