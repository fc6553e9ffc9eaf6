#include "services/session_reader.h"

#include "services/session_state.h"

namespace services {

std::string SessionStateReader::UserLaunchToken() const { return GetUserLaunchToken(); }

std::optional<std::string> SessionStateReader::ActiveSessionId() const {
  std::shared_ptr<const SessionStart> session = GetSessionConfig();
  if (!session->has_sessioninfo()) return std::nullopt;
  return session->sessioninfo().session_id();
}

}  // namespace services
