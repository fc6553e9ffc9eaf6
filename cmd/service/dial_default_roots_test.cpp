// A program of its own: gRPC reads its default roots once per process.
#include "cmd/service/dial.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cmd/service/dial_test_support.h"
#include "common/config/testenv.h"
#include "tools/cva-sim/test_client.h"

namespace service {
namespace {

using namespace std::chrono_literals;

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
