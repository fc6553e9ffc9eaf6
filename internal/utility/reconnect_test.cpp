#include "internal/utility/reconnect.h"

#include <gtest/gtest.h>

#include <future>

#include "tools/cva-sim/test_client.h"

namespace utility {
namespace {

using namespace std::chrono_literals;

// A channel to the agent that retries a failed connection quickly.
std::shared_ptr<grpc::Channel> QuickChannel(const cvasim::AgentFixture& f) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = cvasim::ReadAll(f.files.ca_cert);
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 50);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
  return grpc::CreateCustomChannel(f.target(), grpc::SslCredentials(tls), args);
}

TEST(IsClientReconnected, TrueOnceThePeerIsBack) {
  cvasim::AgentFixture f;
  auto channel = QuickChannel(f);
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 30s));
  f.agent.Down();
  // The channel notices the loss a moment later.
  ASSERT_TRUE(channel->WaitForStateChange(GRPC_CHANNEL_READY, std::chrono::system_clock::now() + 30s));

  auto reconnected = std::async(std::launch::async, [&] {
    return IsClientReconnected(*channel, 20ms, 120s);
  });
  // The channel keeps failing while the agent is down.
  EXPECT_EQ(reconnected.wait_for(300ms), std::future_status::timeout);
  ASSERT_FALSE(f.agent.Up().has_value());
  ASSERT_EQ(reconnected.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(reconnected.get());
}

TEST(IsClientReconnected, FalseWhenTheLimitPassesFirst) {
  cvasim::AgentFixture f;
  auto channel = QuickChannel(f);
  f.agent.Down();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(IsClientReconnected(*channel, 20ms, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(IsClientReconnected, FalseAtOnceWhenStopped) {
  cvasim::AgentFixture f;
  auto channel = QuickChannel(f);
  f.agent.Down();
  std::stop_source stop;
  auto reconnected = std::async(std::launch::async, [&] {
    return IsClientReconnected(*channel, std::chrono::hours(1), std::chrono::hours(1),
                               stop.get_token());
  });
  EXPECT_EQ(reconnected.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(reconnected.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(reconnected.get());
}

}  // namespace
}  // namespace utility
