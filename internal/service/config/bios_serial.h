// The machine's BIOS serial number as "wmic bios get serialnumber" reports it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace config {

// How long WMIC may take to answer.
inline constexpr std::chrono::milliseconds kWmicLimit{30000};

// The standard output of "wmic bios get serialnumber" run through the command runner (on Windows
// the system's WMIC.exe, its UTF-16 output decoded); an error when it cannot be started, exits
// with a non-zero code or does not end within `limit`. On the simulated host "SerialNumber" and a
// line end followed by the content of the DMI serial file
// $DEDARU_SYSROOT/sys/class/dmi/id/product_serial; an error when that file cannot be read.
base::Result<std::string> QueryBiosSerialWithin(std::chrono::milliseconds limit);

// QueryBiosSerialWithin(kWmicLimit).
base::Result<std::string> QueryBiosSerial();

// The serial in such output: with exactly one "SerialNumber" in it, the text after it with white
// space trimmed from both ends; otherwise empty.
std::string SerialFromOutput(std::string_view output);

// SerialFromOutput of what `query` returns; empty when it fails.
std::string BiosSerialNumber(
    const std::function<base::Result<std::string>()>& query = QueryBiosSerial);

}  // namespace config
