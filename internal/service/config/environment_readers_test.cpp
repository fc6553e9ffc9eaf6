// The readers of the process environment (configuration sources, log set-up, client settings,
// defaults, the simulated host's root, the HTTP trust store, the command runner) against a thread
// that rewrites it, as the shipping logger rewrites "DD_API_KEY" while the service runs.
//
// Built with ThreadSanitizer (preset linux-tsan) this test finds every reader that bypasses the
// lock of platform/environment.h: each rewrite allocates the variable's new text, and a reader
// that copies a value without the lock reads that allocation unordered with the writer. The
// writer therefore rewrites, with unchanged values, the variables the readers read as well.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/client.h"
#include "common/config/source.h"
#include "common/config/testenv.h"
#include "http/client.h"
#include "internal/platform/environment.h"
#include "internal/platform/sysroot.h"
#include "internal/service/config/config.h"
#include "internal/service/config/defaults.h"
#include "internal/service/config/log_setup.h"
#include "internal/service/system/command.h"
#include "tests/support/test_pki.h"

namespace config {
namespace {

using common::config::ScopedEnv;

constexpr int kRounds = 40;
constexpr const char* kRelayURL = "https://relay.example.invalid/";

class EnvironmentReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Join("C/Windows/Temp"));
    std::filesystem::create_directories(dir_.Join("sys/class/dmi/id"));
    std::ofstream(dir_.Join("sys/class/dmi/id/product_serial")) << "SN-ENV\n";
    for (const auto& [name, value] : Rewritten()) settings_.emplace_back(name, value);
  }

  // The variables the writer rewrites, with the values they keep.
  std::vector<std::pair<std::string, std::string>> Rewritten() const {
    return {
        {"DEDARU_SYSROOT", dir_.path()},
        {"CLIENT_CACERT", ca_.cert_file()},
        {"CVAGENT_TARGET", "localhost:52022"},
        {"LOG_FORMAT", "json"},
        {"LOG_LEVEL", "info"},
        {"LOG_ROTATE_BACKUPS", "9"},
        {"LOG_ROTATE_MAX_SIZE_MB", "5000000"},
        {"DEDARU_US_BASE_URL", kRelayURL},
        {"CORVANE_ALLOW_INSECURE", "true"},
        {"SSL_CERT_FILE", ca_.cert_file()},
    };
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  ScopedEnv api_key_{"DD_API_KEY", "key-start"};
  std::list<ScopedEnv> settings_;
};

TEST_F(EnvironmentReadersTest, ReadConfigurationAndRunCommandsWhileTheEnvironmentIsRewritten) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto rewritten = Rewritten();
    for (int i = 0; !done.load(); ++i) {
      platform::SetEnv("DD_API_KEY", "key-" + std::to_string(i));
      for (const auto& [name, value] : rewritten) platform::SetEnv(name, value);
    }
  });

  std::thread configuration([&] {
    auto insecure = common::config::NewEnvironmentSource({{"cvagent", {{"target", "x:1"}}}});
    auto api_key = common::config::NewEnvironmentSource({{"dd", {{"api_key", ""}}}});
    for (int i = 0; i < kRounds; ++i) {
      auto logger = NewFileLogger();
      ASSERT_TRUE(logger.ok()) << logger.error().message();
      auto [cfg, err] = New(*logger);
      ASSERT_FALSE(err) << err->message();
      EXPECT_EQ(cfg->SerialNo(), "SN-ENV");
      EXPECT_EQ(cfg->RemoteAssist()->BaseURL(), kRelayURL);
      EXPECT_EQ(USBaseURL(), kRelayURL);
      EXPECT_EQ(platform::MapWindowsPath("C:\\x"), dir_.path() + "/C/x");
      EXPECT_TRUE(common::config::NewClient(nullptr, *insecure->Sub("cvagent")).ok());
      EXPECT_EQ(api_key->Sub("dd")->GetString("api_key").rfind("key-", 0), 0u);
      EXPECT_NE(httpclient::NewClient(), nullptr);
    }
  });

  std::thread commands([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto run = winsystem::RunCommand("sh", {"-c", "printf %s \"$DD_API_KEY\""});
      ASSERT_FALSE(run.error) << run.error->message();
      EXPECT_EQ(run.output.rfind("key-", 0), 0u) << run.output;
    }
  });

  configuration.join();
  commands.join();
  done = true;
  writer.join();
}

}  // namespace
}  // namespace config
