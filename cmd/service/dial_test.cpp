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

TEST(ConnectForPlatform, ADirectiveOverTheLimitFailsItsStreamAndTheNextStreamIsServed) {
  cvasim::AgentFixture agent;
  auto channel = connectForPlatform(*Settings({{"cacert", agent.files.ca_cert}},
                                              {{"target", agent.target()}, {"server_name", "localhost"}}));
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  const std::string fits(kMaxDirectiveBytes / 2, 'f');
  const std::string too_big(2 * kMaxDirectiveBytes, 'x');

  {
    cvasim::Registration stream(*channel, "pkg");
    ASSERT_TRUE(agent.WaitForEvents("registration ", 1));
    ASSERT_EQ(agent.agent.SendRaw("/a.B/Fits", fits), 1u);
    corvane::localagent::Directive directive;
    ASSERT_TRUE(stream.Read(&directive));
    EXPECT_EQ(directive.rpc().payload().size(), fits.size());

    ASSERT_EQ(agent.agent.SendRaw("/a.B/TooBig", too_big), 1u);
    EXPECT_FALSE(stream.Read(&directive));
    grpc::Status status = stream.Finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
  }

  cvasim::Registration again(*channel, "pkg");
  ASSERT_TRUE(agent.WaitForEvents("registration ", 2));
  ASSERT_GE(agent.agent.SendRaw("/a.B/After", "ok"), 1u);
  corvane::localagent::Directive directive;
  ASSERT_TRUE(again.Read(&directive));
  EXPECT_EQ(directive.rpc().path(), "/a.B/After");
}

}  // namespace
}  // namespace service
