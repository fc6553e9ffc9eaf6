// Errors of failed file-system calls, worded "<op> <path>: <reason>", for example
// "open /var/x.json: no such file or directory".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "common/base/error.h"

namespace base {

// The system's text for `code` with its first letter lower-cased and any final period or line
// end removed: "no such file or directory", "permission denied".
std::string SystemErrorText(std::error_code code);

// "<op> <path>: <reason>" for the failed operation `op` ("open", "read", "write", "mkdir").
Error PathError(std::string_view op, std::string_view path, std::error_code code);

// PathError with an errno value.
Error PathErrno(std::string_view op, std::string_view path, int errno_value);

}  // namespace base
