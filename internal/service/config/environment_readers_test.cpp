// The readers of the process environment (configuration sources, log set-up, client settings,
// defaults, the simulated host's root, the HTTP trust store, libcurl's set-up and transfers, the
// command runner) while another thread rewrites "DD_API_KEY", as the shipping logger does while the
// service runs.
//
// Built with ThreadSanitizer (preset linux-tsan) this test finds every reader that bypasses the
// lock of common/environment/environment.h. The C library's environment functions are not
// instrumented, so this program puts its own getenv, setenv and unsetenv in front of them: each
// reads or writes one shared variable that stands for the whole environment, then calls the C
// library's. A getenv that is not ordered with the writer's setenv by that lock then shows as a
// race on it. A child's environment handed to posix_spawn is read by ThreadSanitizer's own
// interceptor.
#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/config/client.h"
#include "common/config/source.h"
#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "http/client.h"
#include "common/environment/environment.h"
#include "platform/sysroot.h"
#include "internal/service/config/config.h"
#include "internal/service/config/defaults.h"
#include "internal/service/config/log_setup.h"
#include "internal/service/system/command/command.h"
#include "tests/support/test_pki.h"

namespace {

// Stands for the process environment: read by every getenv, written by every setenv and unsetenv.
int environment_shadow = 0;

template <typename F>
F CLibrary(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  static const auto next = CLibrary<char* (*)(const char*)>("getenv");
  [[maybe_unused]] volatile int seen = environment_shadow;
  return next(name);
}

extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
  static const auto next = CLibrary<int (*)(const char*, const char*, int)>("setenv");
  environment_shadow = environment_shadow + 1;
  return next(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) noexcept {
  static const auto next = CLibrary<int (*)(const char*)>("unsetenv");
  environment_shadow = environment_shadow + 1;
  return next(name);
}

namespace config {
namespace {

using common::config::ScopedEnv;

// Rounds of the readers that open files or start programs, and of those that only read settings.
constexpr int kRounds = 40;
constexpr int kQuickRounds = 6000;
constexpr const char* kRelayURL = "https://relay.example.invalid/";

class EnvironmentReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Join("C/Windows/Temp"));
    std::filesystem::create_directories(dir_.Join("sys/class/dmi/id"));
    std::ofstream(dir_.Join("sys/class/dmi/id/product_serial")) << "SN-ENV\n";
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  ScopedEnv api_key_{"DD_API_KEY", "key-start"};
  ScopedEnv sysroot_{"DEDARU_SYSROOT", dir_.path()};
  ScopedEnv cacert_{"CLIENT_CACERT", ca_.cert_file()};
  ScopedEnv us_url_{"DEDARU_US_BASE_URL", kRelayURL};
  ScopedEnv insecure_{"CORVANE_ALLOW_INSECURE", "true"};
  ScopedEnv trust_{"SSL_CERT_FILE", ca_.cert_file()};
  ScopedEnv format_{"LOG_FORMAT", "json"};
  ScopedEnv level_{"LOG_LEVEL", "info"};
};

TEST_F(EnvironmentReadersTest, ReadConfigurationAndRunCommandsWhileDDAPIKeyIsRewritten) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done.load(); ++i) environment::SetEnv("DD_API_KEY", "key-" + std::to_string(i));
  });

  std::thread configuration([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto logger = NewFileLogger();
      ASSERT_TRUE(logger.ok()) << logger.error().message();
      auto [cfg, err] = New(*logger);
      ASSERT_FALSE(err) << err->message();
      EXPECT_EQ(cfg->SerialNo(), "SN-ENV");
      EXPECT_EQ(cfg->RemoteAssist()->BaseURL(), kRelayURL);
    }
  });

  std::thread settings([&] {
    auto insecure = common::config::NewEnvironmentSource({{"cvagent", {{"target", "x:1"}}}});
    auto api_key = common::config::NewEnvironmentSource({{"dd", {{"api_key", ""}}}});
    for (int i = 0; i < kQuickRounds; ++i) {
      EXPECT_EQ(api_key->Sub("dd")->GetString("api_key").rfind("key-", 0), 0u);
      EXPECT_NE(common::logging::NewLogger(), nullptr);
      EXPECT_TRUE(common::config::NewClient(nullptr, *insecure->Sub("cvagent")).ok());
      EXPECT_EQ(USBaseURL(), kRelayURL);
      EXPECT_EQ(platform::MapWindowsPath("C:\\x"), dir_.path() + "/C/x");
      EXPECT_NE(httpclient::NewClient(), nullptr);
    }
  });

  // libcurl looks for a proxy in the environment at each transfer; nothing listens on port 9.
  std::thread transfers([&] {
    auto client = httpclient::NewClient(
        {.connect_timeout = std::chrono::seconds(2), .attempt_timeout = std::chrono::seconds(2), .ca_file = {}});
    for (int i = 0; i < kRounds; ++i) {
      auto request = httpclient::NewRequest("GET", "http://127.0.0.1:9/", nullptr);
      ASSERT_TRUE(request.ok()) << request.error().message();
      EXPECT_FALSE(client->Send(**request).ok());
    }
  });

  std::thread commands([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto run = winsystem::RunCommand("sh", {"-c", "printf %s \"$DD_API_KEY\""}, std::chrono::seconds(10));
      ASSERT_FALSE(run.error) << run.error->message();
      EXPECT_EQ(run.output.rfind("key-", 0), 0u) << run.output;
    }
  });

  configuration.join();
  settings.join();
  commands.join();
  transfers.join();
  done = true;
  writer.join();
}

}  // namespace
}  // namespace config
