#include "tools/cva-sim/agent.h"

#include <gtest/gtest.h>

#include "tools/cva-sim/test_client.h"

namespace cvasim {
namespace {

using namespace std::chrono_literals;
using corvane::localagent::Directive;

constexpr char kPackage[] = "corvane.remote_assist_agent";

TEST(Agent, StreamsDirectivesToEveryRegisteredClientAndLogsTheirPackage) {
  AgentFixture f;
  auto channel = f.Channel();
  Registration first(channel, kPackage);
  Registration second(channel, "other.package");
  ASSERT_TRUE(f.agent.WaitForOpenStreams(2, 30s));
  EXPECT_EQ(f.agent.registrations().size(), 2u);

  corvane::remote_assist_agent::SessionInfo session;
  session.set_session_id("s-1");
  session.set_mode(corvane::remote_assist_agent::SessionInfo::SESSION_MODE_SILENT);
  EXPECT_EQ(f.agent.SendStart(session), 2u);
  EXPECT_EQ(f.agent.SendEnd("s-1"), 2u);

  for (Registration* r : {&first, &second}) {
    Directive start;
    ASSERT_TRUE(r->Read(&start));
    EXPECT_EQ(start.rpc().path(), "/corvane.remote_assist_agent.SessionMasters/UpdateSessionMaster");
    corvane::remote_assist_agent::SessionInfo got;
    ASSERT_TRUE(got.ParseFromString(start.rpc().payload()));
    EXPECT_EQ(got.session_id(), "s-1");
    EXPECT_EQ(got.mode(), corvane::remote_assist_agent::SessionInfo::SESSION_MODE_SILENT);

    Directive end;
    ASSERT_TRUE(r->Read(&end));
    EXPECT_EQ(end.rpc().path(), "/corvane.remote_assist_agent.SessionMasters/EndSessionMaster");
    corvane::remote_assist_agent::EndSession got_end;
    ASSERT_TRUE(got_end.ParseFromString(end.rpc().payload()));
    EXPECT_EQ(got_end.session_id(), "s-1");
  }

  // The two registrations may arrive in either order.
  EXPECT_TRUE(f.WaitForEvents("registration rpc_package=\"corvane.remote_assist_agent\" peer=", 1));
  EXPECT_TRUE(f.WaitForEvents("registration rpc_package=\"other.package\" peer=", 1));
}

TEST(Agent, CloseEndsTheStreamCleanlyAfterTheQueuedDirectives) {
  AgentFixture f;
  Registration r(f.Channel(), kPackage);
  ASSERT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
  EXPECT_EQ(f.agent.SendRaw("/any/path", std::string("\0\x01", 2)), 1u);
  EXPECT_EQ(f.agent.CloseStreams(), 1u);

  Directive d;
  ASSERT_TRUE(r.Read(&d));
  EXPECT_EQ(d.rpc().path(), "/any/path");
  EXPECT_EQ(d.rpc().payload(), std::string("\0\x01", 2));
  EXPECT_FALSE(r.Read(&d));
  EXPECT_TRUE(r.Finish().ok());
  EXPECT_EQ(f.agent.SendRaw("/any/path", ""), 0u);
}

TEST(Agent, AnswersUnimplementedOrAnotherRefusalWhileAskedTo) {
  for (grpc::StatusCode code : {grpc::StatusCode::UNIMPLEMENTED, grpc::StatusCode::PERMISSION_DENIED}) {
    SCOPED_TRACE(static_cast<int>(code));
    AgentFixture f;
    if (code == grpc::StatusCode::UNIMPLEMENTED) {
      f.agent.SetUnimplemented(true);
    } else {
      f.agent.SetRefusal(code);
    }
    {
      Registration r(f.Channel(), kPackage);
      Directive d;
      EXPECT_FALSE(r.Read(&d));
      EXPECT_EQ(r.Finish().error_code(), code);
    }
    EXPECT_EQ(f.agent.open_streams(), 0u);
    EXPECT_EQ(f.agent.registrations(), std::vector<std::string>{kPackage});

    f.agent.SetRefusal(std::nullopt);
    Registration r(f.Channel(), kPackage);
    EXPECT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
  }
}

TEST(Agent, EndsEveryStreamCleanlyAtOnceWhileAskedTo) {
  AgentFixture f;
  f.agent.SetCloseAtOnce(true);
  auto channel = f.Channel();
  for (int i = 0; i < 2; ++i) {
    Registration r(channel, kPackage);
    Directive d;
    EXPECT_FALSE(r.Read(&d));
    EXPECT_TRUE(r.Finish().ok());
  }
  EXPECT_EQ(f.agent.open_streams(), 0u);
  EXPECT_EQ(f.agent.registrations().size(), 2u);
  EXPECT_TRUE(f.WaitForEvents("registration rpc_package=\"corvane.remote_assist_agent\" peer=", 2));
  for (const auto& e : f.Events()) {
    if (e.rfind("registration ", 0) == 0) {
      EXPECT_NE(e.find(" closed at once"), std::string::npos) << e;
    }
  }

  f.agent.SetCloseAtOnce(false);
  Registration r(channel, kPackage);
  EXPECT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
}

TEST(Agent, DropCutsTheStreamsAndServesAgainOnTheSamePort) {
  AgentFixture f;
  auto channel = f.Channel();
  int port = f.agent.port();
  {
    Registration r(channel, kPackage);
    ASSERT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
    ASSERT_FALSE(f.agent.Drop().has_value());
    Directive d;
    EXPECT_FALSE(r.Read(&d));
    EXPECT_FALSE(r.Finish().ok());
  }
  EXPECT_EQ(f.agent.port(), port);
  Registration again(channel, kPackage);
  EXPECT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
}

TEST(Agent, DownRefusesClientsUntilUp) {
  AgentFixture f;
  auto channel = f.Channel();
  f.agent.Down();
  {
    Registration r(channel, kPackage);
    Directive d;
    EXPECT_FALSE(r.Read(&d));
    EXPECT_EQ(r.Finish().error_code(), grpc::StatusCode::UNAVAILABLE);
  }
  ASSERT_FALSE(f.agent.Up().has_value());
  EXPECT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 60s));
  Registration r(channel, kPackage);
  EXPECT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
}

}  // namespace
}  // namespace cvasim
