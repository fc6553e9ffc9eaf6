// The machine's BIOS serial number as "wmic bios get serialnumber" reports it, or where WMIC fails
// as the SMBIOS table holds it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "platform/firmware.h"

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

// The serial number of the system-information structure (SMBIOS type 1, the string its byte at
// offset 7 names) in `table`, a raw SMBIOS table as platform::ReadSmbiosTable gives it: its bytes
// read as Latin-1, white space trimmed from both ends; empty when the structure names no string
// or one that is missing. nullopt when the table holds no such structure. The table is read only
// as far as both its length field and its bytes go; a malformed structure ends the walk.
std::optional<std::string> SerialFromSmbios(std::string_view table);

// SerialFromOutput of what `query` returns. When the query fails (WMIC is not installed by
// default from Windows 11 24H2 on), the serial that SerialFromSmbios finds in the table that
// `smbios` returns; empty when that fails too.
std::string BiosSerialNumber(
    const std::function<base::Result<std::string>()>& query = QueryBiosSerial,
    const std::function<base::Result<std::string>()>& smbios = platform::ReadSmbiosTable);

}  // namespace config
