// What the local IPC server reads of the remote-assist session. The agent task hands in a reader
// of the process-wide session state, so that this package needs nothing of the session workflows.
#pragma once

#include <optional>
#include <string>

namespace localgrpc {

class SessionReader {
 public:
  virtual ~SessionReader() = default;

  // The stored user launch token, read afresh at each call; empty when none is stored.
  virtual std::string UserLaunchToken() const = 0;

  // The session id of the active session, read afresh at each call; nullopt when no session is
  // active.
  virtual std::optional<std::string> ActiveSessionId() const = 0;
};

}  // namespace localgrpc
