// The machine's firmware tables.
#pragma once

#include <string>

#include "common/base/error.h"

namespace platform {

// The raw SMBIOS table as GetSystemFirmwareTable('RSMB', 0) returns it: a header of 8 bytes whose
// bytes 4 to 7 hold the length of the structures (little-endian), then the structures. The error
// carries the system's reason; on the simulated host there is no such table (an error).
base::Result<std::string> ReadSmbiosTable();

}  // namespace platform
