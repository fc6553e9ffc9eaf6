// The running processes of the machine, as a process snapshot lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace platform {

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exe_name;  // the executable's file name, e.g. "corvane-agent.exe"
};

// Every running process. On Windows a Toolhelp snapshot (szExeFile of each entry); on the simulated
// host the real processes of /proc, named by the file name of their executable (their kernel name
// when that cannot be read).
base::Result<std::vector<ProcessEntry>> SnapshotProcesses();

}  // namespace platform
