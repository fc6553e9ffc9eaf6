// The service handler that the platform's runners drive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/svcmgr/channel.h"
#include "internal/svcmgr/status.h"

namespace svcmgr {

class Handler {
 public:
  virtual ~Handler() = default;
  // Serves one run of the service: `args` are the start arguments, control requests arrive on
  // `requests`, status reports go to `changes`. Returns whether the exit code is service-specific,
  // and the exit code.
  virtual std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args,
                                            Channel<ChangeRequest>& requests,
                                            Channel<ServiceStatus>& changes) = 0;
};

}  // namespace svcmgr
