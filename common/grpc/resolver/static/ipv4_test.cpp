#include "common/grpc/resolver/static/ipv4.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/generic/async_generic_service.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/test_server.h"

namespace common::staticresolver {
namespace {

TEST(IPV4, JoinsTheAddressesUnchanged) {
  EXPECT_EQ(IPV4({"10.0.0.1:443", "10.0.0.2:443"}), "ipv4:///10.0.0.1:443,10.0.0.2:443");
  EXPECT_EQ(IPV4({"10.0.0.1:443", " 10.0.0.2:443"}), "ipv4:///10.0.0.1:443, 10.0.0.2:443");
  EXPECT_EQ(IPV4({"127.0.0.1:52022"}), "ipv4:///127.0.0.1:52022");
  EXPECT_EQ(IPV4({}), "ipv4:///");
}

// A gRPC server on a free loopback port whose only service answers every call "unimplemented".
class LoopbackGrpcServer {
 public:
  LoopbackGrpcServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~LoopbackGrpcServer() { server_->Shutdown(); }
  int port() const { return port_; }

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    Reactor() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")); }
    void OnDone() override { delete this; }
  };
  class Unimplemented final : public grpc::CallbackGenericService {
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
      return new Reactor();
    }
  };

  Unimplemented service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

bool Connects(const std::string& target, std::chrono::seconds within) {
  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  return channel->WaitForConnected(std::chrono::system_clock::now() + within);
}

TEST(IPV4, AChannelToTheTargetReachesTheServer) {
  LoopbackGrpcServer server;
  ASSERT_GT(server.port(), 0);
  EXPECT_TRUE(Connects(IPV4({"127.0.0.1:" + std::to_string(server.port())}), std::chrono::seconds(30)));
}

TEST(IPV4, AChannelTriesTheAddressesInTurn) {
  LoopbackGrpcServer server;
  int refused_port;
  {
    testsupport::SilentListener closed_again;
    refused_port = closed_again.port();
  }
  EXPECT_TRUE(Connects(IPV4({"127.0.0.1:" + std::to_string(refused_port),
                             "127.0.0.1:" + std::to_string(server.port())}),
                       std::chrono::seconds(30)));
}

TEST(IPV4, AnEmptyAddressListGivesAChannelThatNeverConnects) {
  EXPECT_FALSE(Connects(IPV4({}), std::chrono::seconds(1)));
}

}  // namespace
}  // namespace common::staticresolver
