// Test helpers: an agent on a free loopback port with fresh TLS files, and a registering client.
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/localagent/local_agent.grpc.pb.h"
#include "tests/support/test_pki.h"
#include "tools/cva-sim/agent.h"
#include "tools/cva-sim/tls_files.h"

namespace cvasim {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An agent serving on 127.0.0.1 with a free port; its events are kept in `events`.
class AgentFixture {
 public:
  explicit AgentFixture(bool client_auth = false)
      : files(WriteTlsFiles(dir.path(), {"localhost"}, client_auth)),
        agent(
            AgentOptions{"127.0.0.1:0", files.server.cert, files.server.key, files.client_ca_cert},
            [this](const std::string& line) {
              std::lock_guard lock(mu);
              events.push_back(line);
              event_added.notify_all();
            }) {
    auto error = agent.Start();
    EXPECT_FALSE(error.has_value()) << error->message();
  }

  std::string target() const { return "127.0.0.1:" + std::to_string(agent.port()); }

  // A channel that trusts the agent's CA and presents the client certificate when there is one.
  std::shared_ptr<grpc::Channel> Channel() const {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = ReadAll(files.ca_cert);
    if (!files.client.cert.empty()) {
      tls.pem_cert_chain = ReadAll(files.client.cert);
      tls.pem_private_key = ReadAll(files.client.key);
    }
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("localhost");
    return grpc::CreateCustomChannel(target(), grpc::SslCredentials(tls), args);
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }

  // Waits until `count` events start with `prefix`; false after a minute.
  bool WaitForEvents(const std::string& prefix, size_t count) {
    std::unique_lock lock(mu);
    return event_added.wait_for(lock, std::chrono::seconds(60), [&] {
      size_t n = 0;
      for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
      return n >= count;
    });
  }

  testsupport::TempDir dir;
  TlsFiles files;
  std::mutex mu;
  std::condition_variable event_added;
  std::vector<std::string> events;
  Agent agent;
};

// One registration of a client: the stream of directives it receives.
class Registration {
 public:
  Registration(const std::shared_ptr<grpc::Channel>& channel, const std::string& rpc_package)
      : stub_(corvane::localagent::DirectivesService::NewStub(channel)) {
    context_.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    corvane::localagent::RegisterRequest request;
    request.set_rpc_package(rpc_package);
    reader_ = stub_->Register(&context_, request);
  }
  ~Registration() {
    if (finished_) return;
    context_.TryCancel();
    reader_->Finish();
  }

  bool Read(corvane::localagent::Directive* directive) { return reader_->Read(directive); }
  // The stream's status; call after Read returned false.
  grpc::Status Finish() {
    finished_ = true;
    return reader_->Finish();
  }

 private:
  std::unique_ptr<corvane::localagent::DirectivesService::Stub> stub_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReader<corvane::localagent::Directive>> reader_;
  bool finished_ = false;
};

}  // namespace cvasim
