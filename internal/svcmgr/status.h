// What a service reports to the service control manager and the control requests it receives.
// The numbers are those of the Windows service API.
#pragma once

#include <cstdint>

namespace svcmgr {

// Service states.
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;

// Control codes.
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;

// Accepted controls: stop and shutdown.
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kAcceptShutdown = 4;

// The Win32 exit code saying that the service-specific exit code holds the reason
// (ERROR_SERVICE_SPECIFIC_ERROR).
inline constexpr uint32_t kServiceSpecificError = 1066;

// One status report. The runner fills only state and acceptedControls.
struct ServiceStatus {
  uint32_t state = 0;
  uint32_t acceptedControls = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t processId = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;

  bool operator==(const ServiceStatus&) const = default;
};

// A control request with the status last reported before it arrived.
struct ChangeRequest {
  uint32_t cmd = 0;
  ServiceStatus currentStatus{};
};

}  // namespace svcmgr
