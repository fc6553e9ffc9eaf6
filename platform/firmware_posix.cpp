/*
 * Answers each call with an error, as there is no table.
 */
#include "platform/firmware.h"

namespace platform {

base::Result<std::string> ReadSmbiosTable() {
  return base::Error("the simulated host has no SMBIOS table");
}

}  // namespace platform
