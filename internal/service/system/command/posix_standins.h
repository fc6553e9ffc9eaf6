// The simulated host's stand-ins for the Windows programs that the service runs. Each Windows
// command is turned into a POSIX command with the same meaning:
//   tasklist.exe                          one line per process: its image name, the file name of
//                                         its executable (/proc/<pid>/exe)
//   find.exe [/I] [/C] [/V] <text>        grep [-i] [-c] [-v] -F -e <text>
//   taskkill /IM <image> [/F]             kill -KILL|-TERM every process of that image name,
//                                         letter case ignored; exit code 128 when there is none
//   powershell -Command "Test-Path -Path '<path>'"            prints True or False for the path
//   powershell -Command "Get-Process -Id (Get-NetTCPConnection -LocalPort <port>).OwningProcess"
//                                         names the processes owning the local TCP port (ss);
//                                         fails when there are none
//   powershell -Command <other text>      sh -c <text>
//   wmic bios get serialnumber            "SerialNumber" and $DEDARU_SYSROOT/sys/class/dmi/id/product_serial
// Programs are recognised by their file name, ignoring letter case and ".exe". Any other program
// runs as it is, a Windows drive path mapped below $DEDARU_SYSROOT.
#pragma once

#include <string>
#include <vector>

namespace winsystem {

struct PosixCommand {
  std::string program;            // found on the search path when it has no slash
  std::vector<std::string> args;  // after the program name
};

PosixCommand PosixStandIn(const std::string& name, const std::vector<std::string>& args);

}  // namespace winsystem
