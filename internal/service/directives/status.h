// gRPC status codes and errors as the directive server reports them.
#pragma once

#include <grpcpp/support/status.h>

#include <string>

#include "common/base/error.h"

namespace directives {

// The standard name of a gRPC status code ("OK", "Unknown", "InvalidArgument", ...), or
// "Code(<n>)" for a number that names no code.
std::string CodeName(int code);

// An error for a failed call: "rpc error: code = <name> desc = <message>", carrying the code.
base::Error StatusError(const grpc::Status& status);

}  // namespace directives
