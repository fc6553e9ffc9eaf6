#include "internal/svcmgr/commands.h"

#include <filesystem>
#include <system_error>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "platform/utf8_path.h"
#include "internal/svcmgr/eventlog_source.h"

namespace svcmgr {

namespace {

namespace fs = std::filesystem;

// Closes the service on every way out of a command step.
class CloseOnExit {
 public:
  explicit CloseOnExit(ServiceInterface& s) : s_(s) {}
  ~CloseOnExit() { s_.Close(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  ServiceInterface& s_;
};

// Whether `path` names a file that is no directory; otherwise the reason.
base::Status CheckFile(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(platform::PathFromUtf8(path), ec);
  if (st.type() == fs::file_type::not_found) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return base::PathError("stat", path, ec);
  }
  if (ec) return base::PathError("stat", path, ec);
  if (fs::is_directory(st)) return base::Errorf("%s is directory", path);
  return std::nullopt;
}

// Whether the last element of `path` has an extension: a dot after the last slash or backslash.
bool HasExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos || dot > sep;
}

}  // namespace

base::Result<std::string> exePath(const std::string& argv0) {
  std::error_code ec;
  fs::path absolute = fs::absolute(platform::PathFromUtf8(argv0), ec);
  if (ec) return base::PathError("abs", argv0, ec);
  std::string path = platform::Utf8FromPath(absolute);

  base::Status err = CheckFile(path);
  if (!err) return path;
  if (HasExtension(path)) return *err;

  path += ".exe";
  if (base::Status again = CheckFile(path)) return *again;
  return path;
}

base::Status installService(const std::string& name, const std::string& displayName,
                            const std::string& description, const std::string& exePath,
                            MgrInterface& m, const EventLogRegistry& registry) {
  if (base::Result<std::unique_ptr<ServiceInterface>> existing = m.Open(name); existing.ok()) {
    (*existing)->Close();
    return base::Errorf("service %s already exists", name);
  }

  Config config{
      .serviceType = kServiceWin32OwnProcess,
      .startType = kStartDemand,
      .errorControl = kErrorIgnore,
      .displayName = displayName,
      .description = description,
      .recovery = {.resetPeriod = kRecoveryResetPeriod, .restartDelays = kRecoveryRestartDelays},
  };
  base::Result<std::unique_ptr<ServiceInterface>> created =
      m.Create(name, exePath, config, {"is", "auto-started"});
  if (!created.ok()) return created.error();
  ServiceInterface& s = **created;
  CloseOnExit closer(s);

  if (base::Status err = registry.install(name, kEventTypeError | kEventTypeWarning | kEventTypeInfo)) {
    s.Delete();
    return base::Errorf("SetupEventLogSource() failed: %s", *err);
  }
  return std::nullopt;
}

base::Result<OpenedService> initService(const std::string& name, const MgrConnector& connect) {
  base::Result<std::unique_ptr<MgrInterface>> m = connect();
  if (!m.ok()) return m.error();
  base::Result<std::unique_ptr<ServiceInterface>> s = (*m)->Open(name);
  if (!s.ok()) {
    (*m)->Disconnect();
    return base::Errorf("could not access service: %v", s.error());
  }
  return OpenedService{.mgr = std::move(*m), .service = std::move(*s)};
}

base::Status startService(const std::string&, ServiceInterface& s) {
  CloseOnExit closer(s);
  if (base::Status err = s.Start({"is", "manual-started"})) {
    return base::Errorf("could not start service: %v", *err);
  }
  return std::nullopt;
}

base::Status removeService(const std::string& name, ServiceInterface& s,
                           const EventLogRegistry& registry) {
  CloseOnExit closer(s);
  if (base::Status err = s.Delete()) return err;
  if (base::Status err = registry.remove(name)) {
    return base::Errorf("RemoveEventLogSource() failed: %s", *err);
  }
  return std::nullopt;
}

base::Status controlService(const std::string&, uint32_t code, uint32_t wanted,
                            ServiceInterface& s, const Clock& clock, const Timing& timing) {
  CloseOnExit closer(s);
  base::Result<ServiceStatus> status = s.Control(code);
  if (!status.ok()) return base::Errorf("could not send control=%d: %v", code, status.error());

  const auto deadline = clock.now() + timing.controlDeadline;
  while (status->state != wanted) {
    if (clock.now() > deadline) {
      return base::Errorf("timeout waiting for service to go to state=%d", wanted);
    }
    clock.sleep(timing.controlPoll);
    status = s.Query();
    if (!status.ok()) return base::Errorf("could not retrieve service status: %v", status.error());
  }
  return std::nullopt;
}

}  // namespace svcmgr
