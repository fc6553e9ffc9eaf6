#include "services/session_masters.h"

#include <thread>
#include <utility>

namespace services {

sessionMasters::sessionMasters(std::shared_ptr<SystemState> monitor, std::shared_ptr<SystemLauncher> launcher,
                               std::shared_ptr<RemoteAssistAPIInterface> remoteAssistAPI,
                               std::shared_ptr<tokenBuilder> builder, SessionMasterOptions options)
    : monitor_(std::move(monitor)),
      launcher_(std::move(launcher)),
      remoteAssistAPI_(std::move(remoteAssistAPI)),
      tokenBuilder_(std::move(builder)),
      sleep_(options.sleep ? std::move(options.sleep)
                           : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      stopping_(std::move(options.stopping)),
      tasks_(std::move(options.startThread)) {}

sessionMasters::~sessionMasters() = default;

base::Status sessionMasters::stopped(const base::Context& ctx) const {
  if (base::Status err = stopping_.Err()) return err;
  return ctx.Err();
}

void sessionMasters::RunExclusive(const std::function<void()>& fn) {
  std::lock_guard lock(workflow_mu_);
  fn();
}

std::shared_ptr<sessionMasters> NewSessionMaster(std::shared_ptr<SystemState> monitor,
                                                 std::shared_ptr<SystemLauncher> launcher,
                                                 std::shared_ptr<RemoteAssistAPIInterface> remoteAssistAPI,
                                                 std::shared_ptr<tokenBuilder> builder, SessionMasterOptions options) {
  return std::make_shared<sessionMasters>(std::move(monitor), std::move(launcher), std::move(remoteAssistAPI),
                                          std::move(builder), std::move(options));
}

}  // namespace services
