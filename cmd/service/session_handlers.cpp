#include "cmd/service/session_handlers.h"

#include <any>
#include <string>
#include <utility>

#include "common/base/format.h"
#include "platform/memory.h"

namespace service {
namespace {

using corvane::remote_assist_agent::EndSession;
using corvane::remote_assist_agent::SessionInfo;

// A directive handler that gives `op` the payload decoded as a Message, in a context holding a
// copy of `logger`.
template <typename Message, typename Op>
directives::Handler Decoding(std::shared_ptr<ddlogger::Logger> logger, Op op) {
  return [logger = std::move(logger), op = std::move(op)](const base::Context& ctx,
                                                          const std::string& payload) -> base::Result<std::any> {
    const base::Context request = ddlogger::NewContext(ctx, *logger);
    auto message = std::make_shared<Message>();
    if (!message->ParseFromString(payload)) {
      return base::Error(base::Sprintf("cannot parse %s: invalid wire-format data", Message::descriptor()->full_name()));
    }
    if (base::Status err = op(request, std::move(message))) return *err;
    return std::any();
  };
}

}  // namespace

void RegisterSessionHandlers(directives::Server& srv, std::shared_ptr<ddlogger::Logger> logger,
                             std::shared_ptr<services::sessionMasters> sessions) {
  directives::Register(srv, kUpdateSessionMasterPath,
                       Decoding<SessionInfo>(logger, [sessions](const base::Context& ctx,
                                                                std::shared_ptr<const SessionInfo> info) {
                         return sessions->UpdateSessionMaster(ctx, std::move(info));
                       }));
  directives::Register(srv, kEndSessionMasterPath,
                       Decoding<EndSession>(logger, [sessions](const base::Context& ctx,
                                                               std::shared_ptr<const EndSession> end) {
                         base::Status err = sessions->EndSessionMaster(ctx, *end);
                         platform::ReturnFreedMemory();
                         return err;
                       }));
}

}  // namespace service
