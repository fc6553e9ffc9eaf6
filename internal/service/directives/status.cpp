#include "internal/service/directives/status.h"

#include <array>

#include "common/base/format.h"

namespace directives {

std::string CodeName(int code) {
  static constexpr std::array<const char*, 17> kNames = {
      "OK",        "Canceled",           "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",    "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",  "OutOfRange",
      "Unimplemented", "Internal",       "Unavailable",      "DataLoss",
      "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[code];
  return base::Sprintf("Code(%d)", code);
}

base::Error StatusError(const grpc::Status& status) {
  return base::Error(base::Sprintf("rpc error: code = %s desc = %s", CodeName(status.error_code()),
                                   status.error_message()))
      .WithCode(status.error_code());
}

}  // namespace directives
