// Registration of an event-log source in the Application log of the local machine.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/error.h"

namespace svcmgr {

// Event types a source declares: error, warning, information.
inline constexpr uint32_t kEventTypeError = 1;
inline constexpr uint32_t kEventTypeWarning = 2;
inline constexpr uint32_t kEventTypeInfo = 4;

// The key under HKEY_LOCAL_MACHINE that holds one subkey per event-log source.
inline constexpr const char* kEventLogApplicationKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// Creates the source `name` with the message file of EventCreate.exe and the event types
// `typesSupported`. An existing source fails with
// "SYSTEM\CurrentControlSet\Services\EventLog\Application\<name> registry key already exists".
base::Status InstallEventLogSource(const std::string& name, uint32_t typesSupported);

// Deletes the source `name`.
base::Status RemoveEventLogSource(const std::string& name);

}  // namespace svcmgr
