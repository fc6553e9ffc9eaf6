#include "common/config/client_tls.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_pki.h"

namespace common::config {
namespace {

class ClientTLSConfigTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_.Join(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  base::Result<std::shared_ptr<ClientTLSConfig>> Load(const Value& values) {
    return NewClientTLSConfig(*NewMapSource(values));
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
};

TEST_F(ClientTLSConfigTest, LoadsTheCaPoolTheKeyPairAndTheServerName) {
  auto client = ca_.IssueClient("client", "dedaru");
  auto cfg = Load({{"cacert", ca_.cert_file()},
                   {"cert", client.cert},
                   {"key", client.key},
                   {"server_name", "agent.local"}});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  const ClientTLSConfig& c = **cfg;
  EXPECT_EQ(c.server_name, "agent.local");
  ASSERT_NE(c.root_cas, nullptr);
  EXPECT_EQ(c.root_cas->size(), 1u);
  EXPECT_EQ(c.root_cas->pem(), ca_.cert_pem());
  ASSERT_NE(c.certificate, nullptr);
  EXPECT_NE(c.certificate->cert_chain_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(c.certificate->private_key_pem.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(ClientTLSConfigTest, WithoutSettingsTrustsTheSystemRootsAndHasNoCertificate) {
  auto cfg = Load(Value::object());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ((*cfg)->root_cas, nullptr);
  EXPECT_EQ((*cfg)->certificate, nullptr);
  EXPECT_EQ((*cfg)->server_name, "");
}

TEST_F(ClientTLSConfigTest, CaPoolSkipsBlocksThatAreNotCertificates) {
  testsupport::TestCa second(dir_.path(), "second");
  std::string bundle = "leading text\n" + ca_.cert_pem() +
                       "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" +
                       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n" +
                       second.cert_pem();
  auto cfg = Load({{"cacert", Write("bundle.pem", bundle)}});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ((*cfg)->root_cas->size(), 2u);
  EXPECT_EQ((*cfg)->root_cas->pem(), ca_.cert_pem() + second.cert_pem());
}

TEST_F(ClientTLSConfigTest, ReportsEachFailureWithItsText) {
  auto client = ca_.IssueClient("client", "dedaru");
  auto other = ca_.IssueClient("other", "someone");
  std::string missing = dir_.Join("missing.crt");
  struct Case {
    std::string name;
    Value values;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"cert without key", {{"cert", client.cert}},
            "could not load cert/key pair: cert specified without key"},
           {"key without cert", {{"key", client.key}},
            "could not load cert/key pair: key specified without cert"},
           {"missing cert file", {{"cert", missing}, {"key", client.key}},
            "could not load cert/key pair: open " + missing + ": no such file or directory"},
           {"key of another certificate", {{"cert", client.cert}, {"key", other.key}},
            "could not load cert/key pair: tls: private key does not match public key"},
           {"key file without a key", {{"cert", client.cert}, {"key", client.cert}},
            "could not load cert/key pair: tls: failed to find any PEM data in key input"},
           {"missing CA file", {{"cacert", missing}},
            "could not load ca: open " + missing + ": no such file or directory"},
           {"CA file without certificates", {{"cacert", Write("empty.pem", "no PEM here\n")}},
            "could not load ca: failed to append"},
           {"the pair is checked before the CA", {{"cacert", missing}, {"cert", client.cert}},
            "could not load cert/key pair: cert specified without key"},
       }) {
    auto cfg = Load(c.values);
    ASSERT_FALSE(cfg.ok()) << c.name;
    EXPECT_EQ(cfg.error().message(), c.want) << c.name;
  }
}

TEST(ClientTLSConfig, CloneCopiesTheRecordAndSharesPoolsAndKeys) {
  EXPECT_EQ(Clone(nullptr), nullptr);
  ClientTLSConfig original;
  original.server_name = "a";
  original.root_cas = std::make_shared<CertPool>();
  original.certificate = std::make_shared<KeyPair>();
  auto copy = Clone(&original);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->root_cas, original.root_cas);
  EXPECT_EQ(copy->certificate, original.certificate);
  copy->server_name = "b";
  EXPECT_EQ(original.server_name, "a");
}

TEST(ClientTLSConfig, LogFieldsNameWhatIsSet) {
  EXPECT_FALSE(LogFields(nullptr).has_value());
  EXPECT_EQ(LogFields(std::make_shared<ClientTLSConfig>().get()), LogFieldMap{});

  ClientTLSConfig full;
  full.server_name = "agent.local";
  full.root_cas = std::make_shared<CertPool>();
  full.certificate = std::make_shared<KeyPair>();
  full.client_cas = std::make_shared<CertPool>();
  full.client_auth = ClientAuthType::kRequireAndVerifyClientCert;
  EXPECT_EQ(LogFields(&full), (LogFieldMap{{"server_name", "agent.local"},
                                           {"certs", "present"},
                                           {"ca", "present"},
                                           {"client_ca", "present"},
                                           {"client_auth", "require_and_verify"}}));
}

TEST(ClientTLSConfig, ClientAuthNames) {
  EXPECT_EQ(ClientAuthName(ClientAuthType::kNoClientCert), "none");
  EXPECT_EQ(ClientAuthName(ClientAuthType::kRequestClientCert), "request");
  EXPECT_EQ(ClientAuthName(ClientAuthType::kRequireAnyClientCert), "require_any");
  EXPECT_EQ(ClientAuthName(ClientAuthType::kVerifyClientCertIfGiven), "verify");
  EXPECT_EQ(ClientAuthName(ClientAuthType::kRequireAndVerifyClientCert), "require_and_verify");
  EXPECT_EQ(ClientAuthName(static_cast<ClientAuthType>(9)), "unknown");
}

}  // namespace
}  // namespace common::config
