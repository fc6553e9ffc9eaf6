// A shipping logger's surroundings for tests: ra-sim serving the settings document and the logs
// intake on loopback with a test CA, a file logger that captures its lines, temporary token cache
// and agent configuration files, and clean Datadog environment variables.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/config/config.h"
#include "tests/support/test_pki.h"
#include "tools/ra-sim/simulator.h"

namespace ddlogger {

// Keeps every line written to it.
class CaptureWriter : public common::logging::Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return data.size();
  }
  // Every line as a JSON object.
  std::vector<nlohmann::json> Lines() const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    for (size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(nlohmann::json::parse(text_.substr(start, end - start)));
    }
    return lines;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

inline constexpr const char* kIntakePath = "/api/v2/logs";
inline constexpr const char* kSettingsPath = "/ui-settings.json";

// Scripted answers of ra-sim's routes.
inline rasim::Fault StatusAnswer(int status, bool repeat = false) {
  rasim::Fault fault;
  fault.status = status;
  fault.repeat = repeat;
  return fault;
}
inline rasim::Fault DelayAnswer(std::chrono::milliseconds delay) {
  rasim::Fault fault;
  fault.delay = delay;
  return fault;
}

class ShippingLoggerTest : public ::testing::Test {
 protected:
  static rasim::Simulator::Options SimulatorOptions(const testsupport::CertKeyFiles& cert) {
    rasim::Simulator::Options options;
    options.cert_file = cert.cert;
    options.key_file = cert.key;
    return options;
  }

  void SetUp() override {
    rasim::AddAllRoutes(sim_);
    sim_.Start();
    file_log_ = common::logging::NewLogger({common::logging::newFuncLoggerOption(
        [this](common::logging::LoggerOptions& o) { o.out = file_out_; })});
    cfg_.UpdateFileLogger(file_log_);
    cfg_.NewRemoteAssistAPI("Bearer", sim_.BaseURL(), "tst", "api/v1/rasessions/", 5,
                            std::chrono::seconds(5));
    options_.intake_url = sim_.BaseURL() + "api/v2/logs";
    options_.settings_url = sim_.BaseURL() + "ui-settings.json";
    options_.token_cache_path = dir_.Join("data/dir/datadog_config.json");
    options_.agent_config_path = dir_.Join("cvagent.conf");
    options_.version = "v9.8.7";
    options_.ca_file = ca_.cert_file();
    options_.token_fetch_pause = [this](std::chrono::nanoseconds d) { pauses_.push_back(d); };
    WriteFile(options_.agent_config_path, R"({"systemKey":"SK-1"})");
  }

  void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void CacheToken(const std::string& token) {
    WriteFile(options_.token_cache_path, nlohmann::json{{"datadogClientToken", token}}.dump());
  }
  std::string ReadCache() {
    std::ifstream in(options_.token_cache_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetBehaviour(std::optional<std::string> settings_token,
                    std::optional<std::string> dd_api_key = std::nullopt,
                    std::optional<std::string> settings_body = std::nullopt) {
    sim_.SetBehaviour({std::move(settings_token), std::move(settings_body), std::move(dd_api_key)});
  }
  std::shared_ptr<Logger> Make() {
    return NewLogger(base::Context(), cfg_, kServiceSource, kServiceName, options_);
  }
  // Requests received for `target`.
  std::vector<rasim::RecordedRequest> RequestsTo(const std::string& target) {
    std::vector<rasim::RecordedRequest> out;
    for (auto& r : sim_.Requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
  // The one log item of an intake request's body.
  static nlohmann::json Item(const rasim::RecordedRequest& request) {
    auto body = nlohmann::json::parse(request.body);
    EXPECT_TRUE(body.is_array());
    EXPECT_EQ(body.size(), 1u);
    return body.at(0);
  }
  // Every log item that the intake accepted, in the order received.
  std::vector<nlohmann::json> AcceptedItems() {
    std::vector<nlohmann::json> items;
    for (const auto& post : RequestsTo(kIntakePath)) {
      if (post.status != 202) continue;
      for (auto& item : nlohmann::json::parse(post.body)) items.push_back(item);
    }
    return items;
  }
  // Waits until `logger` has delivered (or written to the file log) every record made so far.
  static void Delivered(const Logger& logger) {
    logger.Flush(base::Context::WithTimeout(std::chrono::seconds(60)));
  }

  common::config::ScopedEnv api_key_{"DD_API_KEY", std::nullopt};
  common::config::ScopedEnv app_key_{"DD_APP_KEY", std::nullopt};
  common::config::ScopedEnv site_{"DD_SITE", std::nullopt};
  common::config::ScopedEnv intake_{"DD_LOGS_INTAKE_URL", std::nullopt};
  common::config::ScopedEnv log_format_{"LOG_FORMAT", std::nullopt};
  common::config::ScopedEnv log_level_{"LOG_LEVEL", std::nullopt};
  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  testsupport::CertKeyFiles server_cert_ = ca_.IssueServer("ra-sim");
  rasim::Simulator sim_{SimulatorOptions(server_cert_)};
  std::shared_ptr<CaptureWriter> file_out_ = std::make_shared<CaptureWriter>();
  std::shared_ptr<common::logging::Logger> file_log_;
  config::Config cfg_;
  Options options_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

}  // namespace ddlogger
