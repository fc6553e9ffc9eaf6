#include "cmd/service/dial.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cmd/service/dial_test_support.h"
#include "common/config/testenv.h"
#include "tests/support/test_server.h"
#include "tools/cva-sim/test_client.h"

namespace service {
namespace {

using namespace std::chrono_literals;

TEST(ConnectForPlatform, UsesTheRootsClientCertificateAndServerNameOfTheSettings) {
  cvasim::AgentFixture agent(/*client_auth=*/true);
  nlohmann::json tls = {{"cacert", agent.files.ca_cert},
                        {"cert", agent.files.client.cert},
                        {"key", agent.files.client.key}};

  auto good = connectForPlatform(*Settings(tls, {{"target", agent.target()}, {"server_name", "localhost"}}));
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_TRUE(Connects(*good, 30s));

  // The refusals are awaited only briefly: the case above proves that the set-up works. The
  // certificate also names 127.0.0.1, so only the server name can make it fail.
  auto wrong_name =
      connectForPlatform(*Settings(tls, {{"target", agent.target()}, {"server_name", "other.local"}}));
  ASSERT_TRUE(wrong_name.ok());
  EXPECT_FALSE(Connects(*wrong_name, 2s));

  auto no_client_cert = connectForPlatform(
      *Settings({{"cacert", agent.files.ca_cert}}, {{"target", agent.target()}, {"server_name", "localhost"}}));
  ASSERT_TRUE(no_client_cert.ok());
  EXPECT_FALSE(Connects(*no_client_cert, 2s));

  auto untrusted = connectForPlatform(*Settings({}, {{"target", agent.target()}}));
  ASSERT_TRUE(untrusted.ok());
  EXPECT_FALSE(Connects(*untrusted, 2s));
}

TEST(ConnectForPlatform, DoesNotWaitForTheAgentButRejectsAnUnusableTarget) {
  testsupport::SilentListener nobody_answers;
  auto idle = connectForPlatform(
      *Settings({}, {{"target", "127.0.0.1:" + std::to_string(nobody_answers.port())}}));
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ((*idle)->GetState(false), GRPC_CHANNEL_IDLE);

  auto empty_list = connectForPlatform(*Settings({}, {{"addrs", ","}}));
  ASSERT_FALSE(empty_list.ok());
  EXPECT_EQ(empty_list.error().message(), "invalid target for the device agent: \"ipv4:///,\"");
}

}  // namespace
}  // namespace service
