#include "internal/service/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "internal/service/config/defaults.h"
#include "tests/support/test_pki.h"

namespace config {
namespace {

using common::config::ScopedEnv;

base::Result<std::string> FixedSerial() { return std::string("SerialNumber  \r\r\nSN-77  \r\r\n"); }

// A simulated host root with a test CA and clean settings variables.
class NewConfigTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& relative, const std::string& content) {
    std::filesystem::path path = std::filesystem::path(dir_.path()) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  ScopedEnv sysroot_{"DEDARU_SYSROOT", dir_.path()};
  ScopedEnv cacert_{"CLIENT_CACERT", ca_.cert_file()};
  ScopedEnv cert_{"CLIENT_CERT", std::nullopt};
  ScopedEnv key_{"CLIENT_KEY", std::nullopt};
  ScopedEnv client_name_{"CLIENT_SERVER_NAME", std::nullopt};
  ScopedEnv target_{"CVAGENT_TARGET", std::nullopt};
  ScopedEnv addrs_{"CVAGENT_ADDRS", std::nullopt};
  ScopedEnv timeout_{"CVAGENT_TIMEOUT", std::nullopt};
  ScopedEnv insecure_{"CVAGENT_INSECURE", std::nullopt};
  ScopedEnv agent_name_{"CVAGENT_SERVER_NAME", std::nullopt};
  ScopedEnv settings_path_{"REMOTEASSISTCONFIGPATH", std::nullopt};
  ScopedEnv us_url_{"DEDARU_US_BASE_URL", std::nullopt};
};

TEST_F(NewConfigTest, LoadsEveryPartWithTheDefaults) {
  std::shared_ptr<common::logging::Logger> file_logger = common::logging::NewLogger();
  auto [cfg, err] = New(file_logger, FixedSerial);
  ASSERT_FALSE(err) << err->message();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->Logger(), file_logger) << "the program's one file logger is shared";
  EXPECT_EQ(cfg->SerialNo(), "SN-77");
  EXPECT_EQ(cfg->RemoteAssist()->BaseURL(), DEDARU_US_BASE_URL_DEFAULT);
  EXPECT_EQ(cfg->RemoteAssist()->Environment(), "prd");
  ASSERT_NE(cfg->CvAgent(), nullptr);
  EXPECT_EQ(cfg->CvAgent()->Target(), "localhost:52022");
  ASSERT_NE(cfg->CvAgent()->TLSConfig(), nullptr);
  ASSERT_NE(cfg->CvAgent()->TLSConfig()->root_cas, nullptr);
  EXPECT_EQ(cfg->CvAgent()->TLSConfig()->root_cas->pem(), ca_.cert_pem());
}

TEST_F(NewConfigTest, EnvironmentVariablesOverrideTheDefaults) {
  std::string settings = Write("settings/ra.json",
                               R"({"remoteAssistApiUrl":"https://eu.example.invalid/","datadogEnv":"stg"})");
  {
    ScopedEnv empty_target("CVAGENT_TARGET", "");
    auto [cfg, err] = New(nullptr, FixedSerial);
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(cfg->CvAgent()->Target(), "localhost:52022");
  }
  ScopedEnv target("CVAGENT_TARGET", "10.20.30.40:6000");
  ScopedEnv name("CVAGENT_SERVER_NAME", "agent.local");
  ScopedEnv path("REMOTEASSISTCONFIGPATH", settings);
  auto [cfg, err] = New(nullptr, FixedSerial);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(cfg->CvAgent()->Target(), "10.20.30.40:6000");
  EXPECT_EQ(cfg->CvAgent()->Name(), "agent.local");
  EXPECT_EQ(cfg->RemoteAssist()->BaseURL(), "https://eu.example.invalid/");
  EXPECT_EQ(cfg->RemoteAssist()->Environment(), "stg");
}

TEST_F(NewConfigTest, TheUsBaseUrlCanBeOverriddenAtRunTime) {
  ScopedEnv url("DEDARU_US_BASE_URL", "https://127.0.0.1:8443/");
  auto [cfg, err] = New(nullptr, FixedSerial);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(cfg->RemoteAssist()->BaseURL(), "https://127.0.0.1:8443/");
}

TEST_F(NewConfigTest, FixedPathsAndTheSerialFileLieBelowTheSimulatedRoot) {
  ScopedEnv cacert("CLIENT_CACERT", std::nullopt);
  Write("C/ProgramData/Corvane/Agent/localAgent.crt", ca_.cert_pem());
  Write("C/Program Files/Corvane Darera Vidodu/Plugins/Contrib/remoteAssistConfig.json",
        R"({"datadogEnv":"dev"})");
  Write("sys/class/dmi/id/product_serial", "VMW-1234\n");
  auto [cfg, err] = New(nullptr);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(cfg->CvAgent()->TLSConfig()->root_cas->pem(), ca_.cert_pem());
  EXPECT_EQ(cfg->RemoteAssist()->Environment(), "dev");
  EXPECT_EQ(cfg->SerialNo(), "VMW-1234");
}

TEST_F(NewConfigTest, WithoutTheSerialFileTheSerialIsEmpty) {
  auto [cfg, err] = New(nullptr);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(cfg->SerialNo(), "");
}

TEST_F(NewConfigTest, FailuresKeepWhatWasLoadedAndWrapTheCause) {
  std::string missing = (std::filesystem::path(dir_.path()) / "nope.crt").string();
  {
    ScopedEnv cacert("CLIENT_CACERT", missing);
    auto [cfg, err] = New(common::logging::NewLogger(), FixedSerial);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "failed to load common TLS client configuration: could not load ca: open " +
                                  missing + ": no such file or directory");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->SerialNo(), "SN-77");
    EXPECT_NE(cfg->RemoteAssist(), nullptr);
    EXPECT_EQ(cfg->CvAgent(), nullptr);
    EXPECT_EQ(cfg->Logger(), nullptr);
  }
  ScopedEnv timeout("CVAGENT_TIMEOUT", "abc");
  auto [cfg, err] = New(nullptr, FixedSerial);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "failed to load grpc client configuration: configuration error: abc is a bad value for "
            "timeout: time: invalid duration \"abc\"");
  EXPECT_EQ(cfg->CvAgent(), nullptr);
}

}  // namespace
}  // namespace config
