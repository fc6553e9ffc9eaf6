#include "common/config/client.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "common/config/testenv.h"
#include "tests/support/test_pki.h"

namespace common::config {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const ClientTLSConfig> SomeTLS(std::string server_name = "shared.name") {
  auto tls = std::make_shared<ClientTLSConfig>();
  tls->server_name = std::move(server_name);
  tls->root_cas = std::make_shared<CertPool>();
  return tls;
}

TEST(NewClient, TakesTargetOrTheAddressList) {
  struct Case {
    Value values;
    std::string want_target;
    std::vector<std::string> want_addrs;
  };
  for (const auto& c : std::vector<Case>{
           {{{"target", "localhost:52022"}}, "localhost:52022", {}},
           {{{"addrs", "10.0.0.1:443,10.0.0.2:443"}},
            "ipv4:///10.0.0.1:443,10.0.0.2:443",
            {"10.0.0.1:443", "10.0.0.2:443"}},
           {{{"addrs", "10.0.0.1:443, 10.0.0.2:443"}},
            "ipv4:///10.0.0.1:443, 10.0.0.2:443",
            {"10.0.0.1:443", " 10.0.0.2:443"}},
           {{{"target", "dns:///agent:1"}, {"addrs", "a:1,,b:2"}}, "dns:///agent:1", {"a:1", "", "b:2"}},
       }) {
    auto client = NewClient(SomeTLS(), *NewMapSource(c.values));
    ASSERT_TRUE(client.ok()) << c.values.dump() << ": " << client.error().message();
    EXPECT_EQ((*client)->Target(), c.want_target) << c.values.dump();
    EXPECT_EQ((*client)->Addrs(), c.want_addrs) << c.values.dump();
  }

  auto none = NewClient(SomeTLS(), *NewMapSource(Value::object()));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "configuration error: target or addrs is required");
}

TEST(NewClient, ParsesTheTimeout) {
  auto unset = NewClient(SomeTLS(), *NewMapSource({{"target", "t:1"}}));
  ASSERT_TRUE(unset.ok());
  EXPECT_FALSE((*unset)->Timeout().has_value());

  struct Case {
    std::string text;
    std::optional<std::chrono::nanoseconds> want;
    std::string want_error;
  };
  for (const auto& c : std::vector<Case>{
           {"0s", 0s, ""},
           {"1m30s", 90s, ""},
           {"250ms", 250ms, ""},
           {"-1s", std::nullopt, "configuration error: -1s must be a positive value for timeout"},
           {"abc", std::nullopt,
            "configuration error: abc is a bad value for timeout: time: invalid duration \"abc\""},
           {"10", std::nullopt,
            "configuration error: 10 is a bad value for timeout: time: missing unit in duration "
            "\"10\""},
       }) {
    auto client = NewClient(SomeTLS(), *NewMapSource({{"target", "t:1"}, {"timeout", c.text}}));
    if (c.want) {
      ASSERT_TRUE(client.ok()) << c.text << ": " << client.error().message();
      EXPECT_EQ((*client)->Timeout(), c.want) << c.text;
    } else {
      ASSERT_FALSE(client.ok()) << c.text;
      EXPECT_EQ(client.error().message(), c.want_error);
    }
  }
}

TEST(NewClient, CopiesTheSharedTLSWithItsOwnServerName) {
  auto shared = SomeTLS("shared.name");
  auto named = NewClient(shared, *NewMapSource({{"target", "t:1"}, {"server_name", "agent.local"}}));
  ASSERT_TRUE(named.ok());
  auto tls = (*named)->TLSConfig();
  ASSERT_NE(tls, nullptr);
  EXPECT_NE(tls, shared) << "the client must hold a copy";
  EXPECT_EQ(tls->root_cas, shared->root_cas);
  EXPECT_EQ(tls->server_name, "agent.local");
  EXPECT_EQ((*named)->Name(), "agent.local");
  EXPECT_EQ(shared->server_name, "shared.name");

  auto unnamed = NewClient(shared, *NewMapSource({{"target", "t:1"}}));
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ((*unnamed)->TLSConfig()->server_name, "") << "an empty name clears the shared one";
}

TEST(NewClient, InsecureClientsHaveNoTLS) {
  ScopedEnv allow("CORVANE_ALLOW_INSECURE", std::nullopt);
  auto insecure = NewClient(SomeTLS(), *NewMapSource({{"target", "t:1"}, {"insecure", "true"}}));
  ASSERT_TRUE(insecure.ok());
  EXPECT_EQ((*insecure)->TLSConfig(), nullptr);

  auto missing = NewClient(nullptr, *NewMapSource({{"target", "t:1"}}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "configuration error: missing TLS for target; please configure or set source's "
            "insecure key to true");

  for (const char* value : {"true", "TRUE", "True"}) {
    ScopedEnv allowed("CORVANE_ALLOW_INSECURE", value);
    auto allowed_client = NewClient(nullptr, *NewMapSource({{"target", "t:1"}}));
    ASSERT_TRUE(allowed_client.ok()) << value;
    EXPECT_EQ((*allowed_client)->TLSConfig(), nullptr);
  }
  ScopedEnv not_quite("CORVANE_ALLOW_INSECURE", "yes");
  EXPECT_FALSE(NewClient(nullptr, *NewMapSource({{"target", "t:1"}})).ok());
}

TEST(NewClient, LogFieldsCarryTargetAndTLS) {
  auto plain = NewClient(SomeTLS(), *NewMapSource({{"target", "t:1"}, {"insecure", true}}));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->LogFields(), (LogFieldMap{{"target", "t:1"}, {"tls", nullptr}}));

  auto secure = NewClient(SomeTLS(), *NewMapSource({{"target", "t:1"}, {"server_name", "n"}}));
  ASSERT_TRUE(secure.ok());
  EXPECT_EQ((*secure)->LogFields(),
            (LogFieldMap{{"target", "t:1"}, {"tls", {{"server_name", "n"}, {"ca", "present"}}}}));
}

// A TLS gRPC server on a free loopback port that demands a client certificate of `client_ca`;
// its only service answers every call "unimplemented".
class MutualTlsServer {
 public:
  MutualTlsServer(const testsupport::CertKeyFiles& cert, const std::string& client_ca_pem) {
    grpc::SslServerCredentialsOptions options(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    options.pem_root_certs = client_ca_pem;
    options.pem_key_cert_pairs.push_back({ReadAll(cert.key), ReadAll(cert.cert)});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(options), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~MutualTlsServer() { server_->Shutdown(); }
  int port() const { return port_; }

 private:
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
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

// Whether a TLS channel built from `client`'s settings connects within `within`.
bool Connects(const Client& client, std::chrono::seconds within) {
  auto tls = client.TLSConfig();
  grpc::SslCredentialsOptions options;
  if (tls->root_cas) options.pem_root_certs = tls->root_cas->pem();
  if (tls->certificate) {
    options.pem_cert_chain = tls->certificate->cert_chain_pem;
    options.pem_private_key = tls->certificate->private_key_pem;
  }
  grpc::ChannelArguments args;
  if (!tls->server_name.empty()) args.SetSslTargetNameOverride(tls->server_name);
  auto channel = grpc::CreateCustomChannel(client.Target(), grpc::SslCredentials(options), args);
  return channel->WaitForConnected(std::chrono::system_clock::now() + within);
}

TEST(NewClient, ItsSettingsOpenAMutualTlsChannelToTheAddresses) {
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path());
  MutualTlsServer server(ca.IssueServer("agent", {"agent.local"}, {}), ca.cert_pem());
  auto client_cert = ca.IssueClient("dedaru", "dedaru");
  auto tls = NewClientTLSConfig(*NewMapSource(
      {{"cacert", ca.cert_file()}, {"cert", client_cert.cert}, {"key", client_cert.key}}));
  ASSERT_TRUE(tls.ok()) << tls.error().message();
  auto addrs = "127.0.0.1:" + std::to_string(server.port());

  auto good = NewClient(*tls, *NewMapSource({{"addrs", addrs}, {"server_name", "agent.local"}}));
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(Connects(**good, 30s));

  // The refusal is awaited only briefly: the case above proves that the set-up works.
  auto wrong_name = NewClient(*tls, *NewMapSource({{"addrs", addrs}, {"server_name", "other.local"}}));
  ASSERT_TRUE(wrong_name.ok());
  EXPECT_FALSE(Connects(**wrong_name, 2s));
}

}  // namespace
}  // namespace common::config
