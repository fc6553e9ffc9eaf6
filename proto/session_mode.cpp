#include "proto/session_mode.h"

namespace proto {

std::string SessionModeName(corvane::remote_assist_agent::SessionInfo::SessionMode mode) {
  using corvane::remote_assist_agent::SessionInfo;
  if (SessionInfo::SessionMode_IsValid(mode)) return SessionInfo::SessionMode_Name(mode);
  return std::to_string(static_cast<int>(mode));
}

}  // namespace proto
