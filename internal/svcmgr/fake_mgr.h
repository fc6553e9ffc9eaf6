// Fakes of the service control manager for the tests of the commands: every call is written to a
// shared journal, and each result can be set beforehand.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/svcmgr/commands.h"
#include "internal/svcmgr/mgr.h"

namespace svcmgr::testing {

using Journal = std::vector<std::string>;

class FakeService : public ServiceInterface {
 public:
  struct Script {
    base::Status deleteResult{};
    base::Status startResult{};
    base::Result<ServiceStatus> controlResult = ServiceStatus{.state = kStopped};
    // Answers of Query in order; the last one repeats.
    std::deque<base::Result<ServiceStatus>> queryResults{ServiceStatus{.state = kStopped}};
  };

  FakeService(std::shared_ptr<Journal> journal, Script script)
      : journal_(std::move(journal)), script_(std::move(script)) {}

  base::Status Close() override {
    journal_->push_back("Close");
    return std::nullopt;
  }
  base::Result<ServiceStatus> Control(uint32_t code) override {
    journal_->push_back("Control " + std::to_string(code));
    return script_.controlResult;
  }
  base::Status Delete() override {
    journal_->push_back("Delete");
    return script_.deleteResult;
  }
  base::Result<ServiceStatus> Query() override {
    journal_->push_back("Query");
    base::Result<ServiceStatus> answer = script_.queryResults.front();
    if (script_.queryResults.size() > 1) script_.queryResults.pop_front();
    return answer;
  }
  base::Status Start(const std::vector<std::string>& args) override {
    std::string line = "Start";
    for (const std::string& a : args) line += " " + a;
    journal_->push_back(line);
    return script_.startResult;
  }

 private:
  std::shared_ptr<Journal> journal_;
  Script script_;
};

class FakeMgr : public MgrInterface {
 public:
  struct Script {
    // Open finds the service when set; otherwise it fails with openError.
    std::optional<FakeService::Script> existing{};
    base::Error openError{"The specified service does not exist as an installed service."};
    std::optional<base::Error> createError{};
    FakeService::Script created{};
  };

  FakeMgr(std::shared_ptr<Journal> journal, Script script)
      : journal_(std::move(journal)), script_(std::move(script)) {}

  base::Result<std::unique_ptr<ServiceInterface>> Create(const std::string& name,
                                                         const std::string& exePath,
                                                         const Config& config,
                                                         const std::vector<std::string>& args) override {
    std::string line = "Create " + name + " " + exePath;
    for (const std::string& a : args) line += " " + a;
    journal_->push_back(line);
    lastConfig = config;
    if (script_.createError) return *script_.createError;
    return std::unique_ptr<ServiceInterface>(std::make_unique<FakeService>(journal_, script_.created));
  }
  base::Status Disconnect() override {
    journal_->push_back("Disconnect");
    return std::nullopt;
  }
  base::Result<std::unique_ptr<ServiceInterface>> Open(const std::string& name) override {
    journal_->push_back("Open " + name);
    if (!script_.existing) return script_.openError;
    return std::unique_ptr<ServiceInterface>(std::make_unique<FakeService>(journal_, *script_.existing));
  }

  std::optional<Config> lastConfig;

 private:
  std::shared_ptr<Journal> journal_;
  Script script_;
};

// An event-log registry that journals its calls and fails them when told to.
inline EventLogRegistry FakeRegistry(std::shared_ptr<Journal> journal,
                                     std::optional<base::Error> installError = std::nullopt,
                                     std::optional<base::Error> removeError = std::nullopt) {
  return EventLogRegistry{
      .install = [journal, installError](const std::string& name, uint32_t types) -> base::Status {
        journal->push_back("InstallEventLogSource " + name + " " + std::to_string(types));
        return installError;
      },
      .remove = [journal, removeError](const std::string& name) -> base::Status {
        journal->push_back("RemoveEventLogSource " + name);
        return removeError;
      },
  };
}

}  // namespace svcmgr::testing
