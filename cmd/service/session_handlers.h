// The device agent's session directives: the protocol package and paths the service serves, and
// the handlers that decode a directive's payload and hand it to the session workflows.
#pragma once

#include <memory>

#include "internal/ddlogger/logger.h"
#include "internal/service/directives/server.h"
#include "services/session_masters.h"

namespace service {

// The protocol package whose directives the service registers for, and its two paths.
inline constexpr const char* kRPCPackage = "corvane.remote_assist_agent";
inline constexpr const char* kUpdateSessionMasterPath =
    "/corvane.remote_assist_agent.SessionMasters/UpdateSessionMaster";
inline constexpr const char* kEndSessionMasterPath = "/corvane.remote_assist_agent.SessionMasters/EndSessionMaster";

// Binds kUpdateSessionMasterPath to the start workflow of `sessions` (the payload decoded as a
// SessionInfo) and kEndSessionMasterPath to its end workflow (an EndSession) on `srv`. Each handler
// runs the workflow in a context holding a copy of `logger`; a payload that does not decode fails
// the directive with "cannot parse <message type>: invalid wire-format data".
void RegisterSessionHandlers(directives::Server& srv, std::shared_ptr<ddlogger::Logger> logger,
                             std::shared_ptr<services::sessionMasters> sessions);

}  // namespace service
