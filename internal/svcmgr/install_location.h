// Where the program may be installed from. The service runs as the system account with the image
// path of the program where it lies: whoever can change the program file, or put a file beside it
// (a DLL that it loads first), can run code as the system account. So `install` refuses a program
// that standard users can change.
#pragma once

#include <string>

#include "common/base/error.h"

namespace svcmgr {

// None when neither the program file `exe_path` nor its folder can be changed by the Users,
// Authenticated Users or Everyone group; otherwise "refusing to install <exe_path>: <group> can
// change <the program file | its folder <folder>>; install it from a folder that only
// administrators can change, such as one below Program Files". Errors of reading the access of
// either come back as "refusing to install <exe_path>: <error>". On the simulated host, where
// nothing is installed, always none.
base::Status CheckInstallLocation(const std::string& exe_path);

}  // namespace svcmgr
