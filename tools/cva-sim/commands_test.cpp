#include "tools/cva-sim/commands.h"

#include <gtest/gtest.h>

#include "tools/cva-sim/test_client.h"

namespace cvasim {
namespace {

using namespace std::chrono_literals;
using corvane::localagent::Directive;

TEST(RunCommand, RejectsMalformedCommands) {
  AgentFixture f;
  struct Case {
    std::string line;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"", "error: empty command"},
           {"launch", "error: unknown command \"launch\" (try help)"},
           {"end", "error: end needs a session id"},
           {"raw", "error: raw needs a path"},
           {"raw /p 0", "error: the payload must be hexadecimal digits, two per byte"},
           {"raw /p zz", "error: the payload must be hexadecimal digits, two per byte"},
           {"unimplemented maybe", "error: unimplemented takes on or off"},
           {"refuse", "error: refuse takes a status code from 1 to 16, or off"},
           {"refuse 0", "error: refuse takes a status code from 1 to 16, or off"},
           {"refuse 17", "error: refuse takes a status code from 1 to 16, or off"},
           {"refuse 7x", "error: refuse takes a status code from 1 to 16, or off"},
           {"refuse 99999999999", "error: refuse takes a status code from 1 to 16, or off"},
           {"closeatonce", "error: closeatonce takes on or off"},
       }) {
    Reply reply = RunCommand(f.agent, c.line);
    EXPECT_EQ(reply.text, c.want) << c.line;
    EXPECT_EQ(reply.after, After::kContinue) << c.line;
  }
  EXPECT_EQ(RunCommand(f.agent, "start {\"mode\": 3.5}").text.rfind("error: not a SessionInfo in JSON", 0),
            0u);
  EXPECT_EQ(RunCommand(f.agent, "exit").after, After::kExit);
}

TEST(RunCommand, SendsTheDirectivesItDescribes) {
  AgentFixture f;
  Registration r(f.Channel(), "corvane.remote_assist_agent");
  ASSERT_TRUE(f.agent.WaitForOpenStreams(1, 30s));

  EXPECT_EQ(RunCommand(f.agent,
                       R"(start {"sessionId": "s-9", "mode": "SESSION_MODE_MANAGEMENT", "validUntil": "77"})")
                .text,
            "ok: sent to 1 stream(s)");
  EXPECT_EQ(RunCommand(f.agent, "  raw   /x.Y/Z  00ff41 ").text, "ok: sent to 1 stream(s)");
  EXPECT_EQ(RunCommand(f.agent, "raw /x.Y/Empty").text, "ok: sent to 1 stream(s)");
  EXPECT_EQ(RunCommand(f.agent, "norpc").text, "ok: sent to 1 stream(s)");
  EXPECT_EQ(RunCommand(f.agent, "end s 9").text, "ok: sent to 1 stream(s)");
  EXPECT_EQ(RunCommand(f.agent, "close").text, "ok: closed 1 stream(s)");

  Directive d;
  ASSERT_TRUE(r.Read(&d));
  corvane::remote_assist_agent::SessionInfo session;
  ASSERT_TRUE(session.ParseFromString(d.rpc().payload()));
  EXPECT_EQ(session.session_id(), "s-9");
  EXPECT_EQ(session.mode(), corvane::remote_assist_agent::SessionInfo::SESSION_MODE_MANAGEMENT);
  EXPECT_EQ(session.valid_until(), 77u);

  ASSERT_TRUE(r.Read(&d));
  EXPECT_EQ(d.rpc().path(), "/x.Y/Z");
  EXPECT_EQ(d.rpc().payload(), std::string("\x00\xff\x41", 3));
  ASSERT_TRUE(r.Read(&d));
  EXPECT_EQ(d.rpc().path(), "/x.Y/Empty");
  EXPECT_TRUE(d.rpc().payload().empty());
  ASSERT_TRUE(r.Read(&d));
  EXPECT_FALSE(d.has_rpc());
  ASSERT_TRUE(r.Read(&d));
  corvane::remote_assist_agent::EndSession end;
  ASSERT_TRUE(end.ParseFromString(d.rpc().payload()));
  EXPECT_EQ(end.session_id(), "s 9");
  EXPECT_FALSE(r.Read(&d));
  EXPECT_TRUE(r.Finish().ok());
}

TEST(RunCommand, SwitchesTheEndingOfStreamsAtOnce) {
  AgentFixture f;
  auto channel = f.Channel();
  EXPECT_EQ(RunCommand(f.agent, "closeatonce on").text, "ok: closeatonce on");
  {
    Registration r(channel, "corvane.remote_assist_agent");
    Directive d;
    EXPECT_FALSE(r.Read(&d));
    EXPECT_TRUE(r.Finish().ok());
  }
  EXPECT_EQ(RunCommand(f.agent, "closeatonce off").text, "ok: closeatonce off");
  Registration r(channel, "corvane.remote_assist_agent");
  EXPECT_TRUE(f.agent.WaitForOpenStreams(1, 30s));
}

}  // namespace
}  // namespace cvasim
