#include "proto/session_mode.h"

#include <string>

#include <gtest/gtest.h>

#include "corvane/localagent/local_agent.pb.h"

namespace {

using corvane::remote_assist_agent::SessionInfo;

TEST(SessionModeName, NamesKnownValuesAndPrintsDigitsForOthers) {
  struct Case {
    int number;
    std::string text;
  } cases[] = {
      {0, "SESSION_MODE_PROMPTED"},
      {1, "SESSION_MODE_SILENT"},
      {2, "SESSION_MODE_MANAGEMENT"},
      {7, "7"},
      {-3, "-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto::SessionModeName(static_cast<SessionInfo::SessionMode>(c.number)), c.text);
  }
}

// A mode number unknown to this program survives decoding and is printed as its digits.
TEST(SessionModeName, UnknownModeFromTheWire) {
  // field 3 (mode), varint 7
  const std::string wire("\x18\x07", 2);
  SessionInfo info;
  ASSERT_TRUE(info.ParseFromString(wire));
  EXPECT_EQ(proto::SessionModeName(info.mode()), "7");
}

TEST(SessionInfoWire, MissingModeAndEmptyPayloadDecodeAsDefaults) {
  SessionInfo info;
  info.set_session_id("stale");
  ASSERT_TRUE(info.ParseFromString(std::string()));
  EXPECT_EQ(info.session_id(), "");
  EXPECT_EQ(info.token(), "");
  EXPECT_EQ(info.valid_until(), 0u);
  EXPECT_EQ(info.mode(), SessionInfo::SESSION_MODE_PROMPTED);
  EXPECT_EQ(proto::SessionModeName(info.mode()), "SESSION_MODE_PROMPTED");
}

// Field numbers fixed by the peers: decode a hand-encoded message field by field.
TEST(SessionInfoWire, FieldNumbersMatchThePeers) {
  std::string wire;
  auto str = [&](int field, const std::string& v) {
    wire += static_cast<char>(field << 3 | 2);
    wire += static_cast<char>(v.size());
    wire += v;
  };
  str(1, "sid");
  str(2, "tok");
  wire += std::string("\x18\x01", 2);  // mode = silent
  str(4, "Ann");
  str(5, "ann@example.com");
  wire += std::string("\x30\x96\x01", 3);  // valid_until = 150
  str(7, "user");
  str(8, "org");
  wire += std::string("\x48\x05", 2);  // unknown field 9, skipped
  SessionInfo info;
  ASSERT_TRUE(info.ParseFromString(wire));
  EXPECT_EQ(info.session_id(), "sid");
  EXPECT_EQ(info.token(), "tok");
  EXPECT_EQ(info.mode(), SessionInfo::SESSION_MODE_SILENT);
  EXPECT_EQ(info.session_initiator_name(), "Ann");
  EXPECT_EQ(info.session_initiator_email(), "ann@example.com");
  EXPECT_EQ(info.valid_until(), 150u);
  EXPECT_EQ(info.username(), "user");
  EXPECT_EQ(info.organization_id(), "org");
}

TEST(ProtocolNames, PackagesMessagesFieldsAndMethods) {
  const auto* start = corvane::remote_assist_agent::SessionStart::descriptor();
  EXPECT_EQ(start->file()->name(), "corvane/remote_assist_agent/session_info.proto");
  EXPECT_EQ(start->full_name(), "corvane.remote_assist_agent.SessionStart");
  EXPECT_EQ(start->FindFieldByName("sessionInfo")->number(), 1);
  EXPECT_EQ(start->FindFieldByName("session_new")->number(), 2);
  EXPECT_EQ(start->FindFieldByName("ipcToken")->number(), 3);
  EXPECT_EQ(corvane::remote_assist_agent::EndSession::descriptor()->FindFieldByName("session_id")->number(), 1);
  EXPECT_EQ(corvane::remote_assist_agent::UserLaunchToken::descriptor()->FindFieldByName("token")->number(), 1);

  const auto* file = start->file();
  auto method = [&](const char* service, const char* name) {
    return file->FindServiceByName(service)->FindMethodByName(name);
  };
  EXPECT_EQ(method("SessionMasters", "UpdateSessionMaster")->input_type()->full_name(),
            "corvane.remote_assist_agent.SessionInfo");
  EXPECT_EQ(method("SessionMasters", "EndSessionMaster")->output_type()->full_name(), "google.protobuf.Empty");
  EXPECT_TRUE(method("LocalGRPC", "Register")->server_streaming());
  EXPECT_EQ(method("LocalGRPC", "Register")->output_type()->full_name(),
            "corvane.remote_assist_agent.SessionStart");
  EXPECT_FALSE(method("LocalGRPC", "SendSas")->server_streaming());
  EXPECT_EQ(method("LocalGRPC", "GetLaunchToken")->output_type()->full_name(),
            "corvane.remote_assist_agent.UserLaunchToken");

  const auto* directive = corvane::localagent::Directive::descriptor();
  EXPECT_EQ(directive->file()->name(), "corvane/localagent/local_agent.proto");
  EXPECT_EQ(directive->FindFieldByName("rpc")->number(), 1);
  const auto* rpc = corvane::localagent::RPC::descriptor();
  EXPECT_EQ(rpc->FindFieldByName("path")->number(), 1);
  EXPECT_EQ(rpc->FindFieldByName("payload")->type(), google::protobuf::FieldDescriptor::TYPE_BYTES);
  EXPECT_EQ(corvane::localagent::RegisterRequest::descriptor()->FindFieldByName("rpc_package")->number(), 1);
  const auto* reg = directive->file()->FindServiceByName("DirectivesService")->FindMethodByName("Register");
  EXPECT_TRUE(reg->server_streaming());
  EXPECT_EQ(reg->input_type()->full_name(), "corvane.localagent.RegisterRequest");
}

}  // namespace
