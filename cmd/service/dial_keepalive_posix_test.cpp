// Keepalive pings of the device agent's channel against the real cva-sim program, which the tests
// freeze (SIGSTOP) the way a hung agent stops answering while its connection stays open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "cmd/service/dial.h"
#include "cmd/service/dial_test_support.h"
#include "tools/cva-sim/program_posix.h"
#include "tools/cva-sim/test_client.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// gRPC sends pings at most about once a second; on a busy machine an answer can take a while.
constexpr Keepalive kShortKeepalive{200ms, 2s};

// A cva-sim program on a free port that accepts pings as often as kShortKeepalive sends them, and
// a channel to it with kShortKeepalive; the program is thawed and killed at the end.
class FrozenAgentFixture {
 public:
  FrozenAgentFixture()
      : program({"--listen", "127.0.0.1:0", "--cert-dir", dir.Join("tls"), "--min-ping-interval",
                 "100"}) {
    auto listening = program.LineStartingWith("cva-sim: listening on 127.0.0.1:");
    auto ca = program.LineStartingWith("cva-sim: CA certificate ");
    if (!listening || !ca) {
      ADD_FAILURE() << "cva-sim did not start";
      return;
    }
    auto dialled = connectForPlatform(
        *Settings({{"cacert", ca->substr(std::string("cva-sim: CA certificate ").size())}},
                  {{"target", "127.0.0.1:" + std::to_string(cvasim::PortOf(*listening))},
                   {"server_name", "localhost"}}),
        kShortKeepalive);
    EXPECT_TRUE(dialled.ok());
    if (dialled.ok()) channel = *dialled;
  }
  ~FrozenAgentFixture() {
    if (program.pid() > 0) kill(program.pid(), SIGCONT);
  }

  void Freeze() {
    ASSERT_GT(program.pid(), 0);
    ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
  }

  testsupport::TempDir dir;
  cvasim::Program program;
  std::shared_ptr<grpc::Channel> channel;
};

TEST(AgentKeepalive, AnAgentThatStopsAnsweringEndsTheStreamAsUnavailable) {
  FrozenAgentFixture f;
  ASSERT_NE(f.channel, nullptr);
  // The registration's own deadline is a minute: a stream ended by it would say DeadlineExceeded.
  cvasim::Registration registration(f.channel, "corvane.remote_assist_agent");
  ASSERT_TRUE(f.program.LineStartingWith("cva-sim: registration "));
  // Pings answered for a while, more than gRPC sends by default without data in between, leave
  // the stream open; the pings go on. A blocked read is what lets gRPC see the answers, as in the
  // directive server.
  corvane::localagent::Directive directive;
  auto read = std::async(std::launch::async, [&] { return registration.Read(&directive); });
  ASSERT_EQ(read.wait_for(4s), std::future_status::timeout);

  f.Freeze();
  EXPECT_FALSE(read.get());
  const grpc::Status status = registration.Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_THAT(status.error_message(), testing::HasSubstr("keepalive"));
}

TEST(AgentKeepalive, AnIdleChannelNoticesAnAgentThatStopsAnswering) {
  FrozenAgentFixture f;
  ASSERT_NE(f.channel, nullptr);
  ASSERT_TRUE(Connects(f.channel, 30s));
  f.Freeze();
  // No call is in flight; only the pings can notice.
  EXPECT_TRUE(f.channel->WaitForStateChange(GRPC_CHANNEL_READY, std::chrono::system_clock::now() + 30s));
}

}  // namespace
}  // namespace service
