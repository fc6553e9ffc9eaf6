// The cva-sim program as tests and the demonstration use it: flags, output lines, commands on
// standard input and on the control port.
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/cva-sim/program_posix.h"
#include "tools/cva-sim/test_client.h"

namespace cvasim {
namespace {

using namespace std::chrono_literals;

TEST(CvaSimProgram, HelpExplainsTheOptionsAndCommands) {
  Program program({"--help"});
  ASSERT_TRUE(program.LineStartingWith("Usage: cva-sim"));
  for (const char* part : {"  --listen", "  --client-auth", "  --control-port", "  start <SessionInfo JSON>",
                           "  end <session id>", "  raw <path>", "  norpc", "  close",
                           "  unimplemented on|off", "  closeatonce on|off", "  --close-at-once",
                           "  --min-ping-interval", "  drop", "  exit"}) {
    EXPECT_TRUE(program.LineStartingWith(part)) << part;
  }
  EXPECT_EQ(program.Wait(), 0);
}

TEST(CvaSimProgram, ServesRegistrationsAndTakesCommandsFromStdinAndTheControlPort) {
  testsupport::TempDir dir;
  Program program({"--listen", "127.0.0.1:0", "--cert-dir", dir.Join("tls"), "--control-port", "0"});
  auto listening = program.LineStartingWith("cva-sim: listening on 127.0.0.1:");
  auto control = program.LineStartingWith("cva-sim: control on 127.0.0.1:");
  auto ca = program.LineStartingWith("cva-sim: CA certificate ");
  ASSERT_TRUE(listening && control && ca);

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ReadAll(ca->substr(std::string("cva-sim: CA certificate ").size()));
  auto channel = grpc::CreateChannel("localhost:" + std::to_string(PortOf(*listening)),
                                     grpc::SslCredentials(tls));
  Registration registration(channel, "corvane.remote_assist_agent");
  ASSERT_TRUE(program.LineStartingWith(
      "cva-sim: registration rpc_package=\"corvane.remote_assist_agent\""));

  ASSERT_TRUE(program.Send("end s-7"));
  corvane::localagent::Directive directive;
  ASSERT_TRUE(registration.Read(&directive));
  EXPECT_EQ(directive.rpc().path(), "/corvane.remote_assist_agent.SessionMasters/EndSessionMaster");
  ASSERT_TRUE(program.LineStartingWith("cva-sim: ok: sent to 1 stream(s)"));

  httplib::Client client("127.0.0.1", PortOf(*control));
  auto reply = client.Post("/", "raw /a.B/C 01\nclose\n", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok: sent to 1 stream(s)\nok: closed 1 stream(s)\n");
  ASSERT_TRUE(registration.Read(&directive));
  EXPECT_EQ(directive.rpc().path(), "/a.B/C");
  EXPECT_FALSE(registration.Read(&directive));
  EXPECT_TRUE(registration.Finish().ok());

  ASSERT_TRUE(program.Send("exit"));
  EXPECT_EQ(program.Wait(), 0);
}

TEST(CvaSimProgram, CloseAtOnceEndsEveryStreamRightAfterItsRegistration) {
  testsupport::TempDir dir;
  Program program({"--listen", "127.0.0.1:0", "--cert-dir", dir.Join("tls"), "--close-at-once"});
  auto listening = program.LineStartingWith("cva-sim: listening on 127.0.0.1:");
  auto ca = program.LineStartingWith("cva-sim: CA certificate ");
  ASSERT_TRUE(listening && ca);

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ReadAll(ca->substr(std::string("cva-sim: CA certificate ").size()));
  // The certificate also names 127.0.0.1; no name to resolve.
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(PortOf(*listening)),
                                     grpc::SslCredentials(tls));
  Registration registration(channel, "corvane.remote_assist_agent");
  corvane::localagent::Directive directive;
  EXPECT_FALSE(registration.Read(&directive));
  EXPECT_TRUE(registration.Finish().ok());
  EXPECT_TRUE(program.LineStartingWith("cva-sim: registration rpc_package=\"corvane.remote_assist_agent\""));

  ASSERT_TRUE(program.Send("exit"));
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace cvasim
