// The local IPC server's view of the process-wide session state (session_state.h).
#pragma once

#include <optional>
#include <string>

#include "localgrpc/session_reader.h"

namespace services {

// Reads the session state store at every call: GetUserLaunchToken, and the session id of
// GetSessionConfig when that has a sessionInfo.
class SessionStateReader final : public localgrpc::SessionReader {
 public:
  std::string UserLaunchToken() const override;
  std::optional<std::string> ActiveSessionId() const override;
};

}  // namespace services
