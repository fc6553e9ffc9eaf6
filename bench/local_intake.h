// Benchmark support: the Datadog logs intake simulated in process (ra-sim over HTTPS on loopback,
// its certificate issued by a test CA) and shipping loggers that post their records to it.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/log/new_logger.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/config/config.h"
#include "tests/support/test_pki.h"
#include "tools/ra-sim/simulator.h"

namespace bench {

// Counts the lines that reach the file log: each one is a record that was not delivered.
class CountingWriter : public common::logging::Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    ++lines;
    return data.size();
  }
  std::atomic<int> lines = 0;
};

class LocalIntake {
 public:
  // Serves the intake, which accepts the API key `api_key` only.
  explicit LocalIntake(const std::string& api_key) : api_key_(api_key), sim_(SimulatorOptions()) {
    rasim::AddAllRoutes(sim_);
    sim_.SetBehaviour({std::nullopt, std::nullopt, api_key_});
    sim_.Start();
    cfg_.UpdateFileLogger(common::logging::NewLogger({common::logging::newFuncLoggerOption(
        [this](common::logging::LoggerOptions& o) { o.out = undelivered_; })}));
    cfg_.NewRemoteAssistAPI("Bearer", sim_.BaseURL(), "prd", "api/v1/rasessions/", 5, std::chrono::seconds(5));
  }
  ~LocalIntake() { sim_.Stop(); }

  rasim::Simulator& sim() { return sim_; }
  std::string url() const { return sim_.BaseURL() + "api/v2/logs"; }
  // The CA file that the intake's certificate verifies against.
  const std::string& ca_file() const { return ca_.cert_file(); }
  // Records that the loggers could not deliver.
  int undelivered() const { return undelivered_->lines; }
  // Log items that the intake accepted so far.
  size_t accepted_items() const {
    size_t items = 0;
    for (const auto& request : sim_.Requests()) {
      if (request.target == "/api/v2/logs" && request.status == 202) {
        items += nlohmann::json::parse(request.body).size();
      }
    }
    return items;
  }

  // A shipping logger that posts to `intake_url` (empty: this intake) with the accepted key
  // (cached, so nothing else is asked for).
  std::shared_ptr<ddlogger::Logger> NewShippingLogger(const std::string& intake_url = "") {
    ddlogger::Options options;
    options.intake_url = intake_url.empty() ? url() : intake_url;
    options.settings_url = sim_.BaseURL() + "ui-settings.json";
    options.token_cache_path = dir_.Join("datadog_config.json");
    options.agent_config_path = dir_.Join("cvagent.conf");
    options.ca_file = ca_.cert_file();
    std::ofstream(options.token_cache_path) << "{\"datadogClientToken\":\"" << api_key_ << "\"}\n";
    std::ofstream(options.agent_config_path) << R"({"systemKey":"SK-BENCH"})";
    return ddlogger::NewLogger(base::Context(), cfg_, ddlogger::kServiceSource, ddlogger::kServiceName, options);
  }

 private:
  rasim::Simulator::Options SimulatorOptions() {
    testsupport::CertKeyFiles cert = ca_.IssueServer("intake");
    rasim::Simulator::Options options;
    options.cert_file = cert.cert;
    options.key_file = cert.key;
    return options;
  }

  std::string api_key_;
  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  rasim::Simulator sim_;
  std::shared_ptr<CountingWriter> undelivered_ = std::make_shared<CountingWriter>();
  config::Config cfg_;
};

}  // namespace bench
