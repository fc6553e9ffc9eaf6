// The service control manager as the installation and control commands use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "internal/svcmgr/status.h"

namespace svcmgr {

// Service types, start types and error controls of the Windows service API.
inline constexpr uint32_t kServiceWin32OwnProcess = 16;
inline constexpr uint32_t kStartDemand = 3;
inline constexpr uint32_t kErrorIgnore = 0;

// What the service control manager does when the service's process ends without having reported
// the stopped state (a crash): restart the service after the n-th delay at the n-th failure in a
// row (the last delay for every later one); the count starts anew after `resetPeriod` without one.
struct RecoveryActions {
  std::chrono::seconds resetPeriod{0};
  std::vector<std::chrono::milliseconds> restartDelays;
};

// The configuration of a service to create. Whatever is not here is left empty: no load-order
// group, no dependencies, the local system account, no password.
struct Config {
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  uint32_t errorControl = 0;
  std::string displayName;
  // Registered as the service's description when not empty.
  std::string description;
  // Registered as the service's failure actions when it has restart delays.
  RecoveryActions recovery;
};

// An opened service.
class ServiceInterface {
 public:
  virtual ~ServiceInterface() = default;
  // Releases the service handle; later calls fail.
  virtual base::Status Close() = 0;
  // Sends the control `code`; the status the service returned with it.
  virtual base::Result<ServiceStatus> Control(uint32_t code) = 0;
  // Marks the service for deletion.
  virtual base::Status Delete() = 0;
  // The current status.
  virtual base::Result<ServiceStatus> Query() = 0;
  // Starts the service with the start arguments `args`; does not wait for it to run.
  virtual base::Status Start(const std::vector<std::string>& args) = 0;
};

// A connection to the service control manager of the local machine.
class MgrInterface {
 public:
  virtual ~MgrInterface() = default;
  // Creates the service `name` running `exePath` with the start arguments `args` (the image path
  // is `exePath` quoted by the Windows command-line rules, then each argument after a blank).
  // The new service is opened with all access.
  virtual base::Result<std::unique_ptr<ServiceInterface>> Create(
      const std::string& name, const std::string& exePath, const Config& config,
      const std::vector<std::string>& args) = 0;
  // Closes the connection.
  virtual base::Status Disconnect() = 0;
  // Opens the existing service `name` with all access.
  virtual base::Result<std::unique_ptr<ServiceInterface>> Open(const std::string& name) = 0;
};

// Connects to the service control manager of the local machine with all access.
base::Result<std::unique_ptr<MgrInterface>> ConnectMgr();

}  // namespace svcmgr
