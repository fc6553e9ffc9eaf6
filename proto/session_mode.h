// Text of a session mode as the program prints it in log fields and on the assist app's command
// line.
#pragma once

#include <string>

#include "corvane/remote_assist_agent/session_info.pb.h"

namespace proto {

// The value name of `mode` ("SESSION_MODE_SILENT"), or its decimal digits when the enumeration
// has no value of that number ("7").
std::string SessionModeName(corvane::remote_assist_agent::SessionInfo::SessionMode mode);

}  // namespace proto
