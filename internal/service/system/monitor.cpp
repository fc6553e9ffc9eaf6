/*
 * Turns the answers of three injected functions (session enumeration, process list, command
 * runner) into users and status results. GetLoggedInUsers produces the list that
 * GetScreenUnlockedUsers can then filter. GetCVAStatus looks for the agent's process first and
 * asks PowerShell about the port only when it is found; an empty status means success.
 */
#include "internal/service/system/monitor.h"

#include <algorithm>
#include <cctype>

#include "common/base/format.h"

namespace winsystem {
namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  // The four-iterator form of std::equal also compares lengths, so "corvane-agent.exe.bak" does
  // not match. The unsigned char parameters matter because std::tolower is undefined for negative
  // values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

base::Error NotImplemented() { return base::Error("not implemented"); }

}  // namespace

Monitor::Monitor(SessionEnumerator sessions, ProcessLister processes, CommandRunner run)
    : sessions_(std::move(sessions)), processes_(std::move(processes)), run_(std::move(run)) {}

base::Result<std::vector<User>> Monitor::GetLoggedInUsers() const {
  auto sessions = sessions_({{platform::ConnectState::kActive}, true});
  if (!sessions.ok()) return sessions.error();
  std::vector<User> users;
  for (const auto& session : *sessions) {
    // A locked session and one whose lock state is unknown both become "not unlocked".
    users.push_back({static_cast<int64_t>(session.id), session.lock_state == platform::kSessionUnlocked});
  }
  return users;
}

std::vector<User> Monitor::GetScreenUnlockedUsers(const std::vector<User>& users) const {
  std::vector<User> unlocked;
  std::copy_if(users.begin(), users.end(), std::back_inserter(unlocked),
               [](const User& user) { return user.IsScreenUnlocked; });
  return unlocked;
}

uint32_t Monitor::GetActiveConsoleSessionID() const { return platform::ActiveConsoleSessionId(); }

base::Status Monitor::GetCVAStatus() const {
  base::Error port_error = base::Errorf("the specified port %s doesn't host CVA Process", kCVAPort);
  base::Error process_error = base::Errorf("CVA Service (%s) not running", kCVAProcessName);

  auto processes = processes_();
  // A failed process list is reported as the agent not running; the list's own error is not passed
  // on.
  if (!processes.ok()) return process_error;
  bool running = std::any_of(processes->begin(), processes->end(), [](const platform::ProcessEntry& p) {
    return EqualIgnoringCase(p.exe_name, kCVAProcessName);
  });
  if (!running) return process_error;

  CommandOutput owner =
      run_("powershell",
           {"-Command", base::Sprintf("Get-Process -Id (Get-NetTCPConnection -LocalPort %s).OwningProcess", kCVAPort)},
           kPortOwnerQueryLimit);
  // The error is tested before the text, so output that names the agent does not count when the
  // command failed or ran out of time.
  if (owner.error || owner.output.empty()) return port_error;
  // Get-Process prints names without ".exe", hence the shorter text. Unlike the process check,
  // this search respects letter case.
  if (owner.output.find("corvane-agent") != std::string::npos) return std::nullopt;
  return base::Errorf("%s, but another process: (%s) is using the port", port_error.message(), owner.output);
}

base::Status Monitor::Close() const { return std::nullopt; }

std::vector<User> Monitor::GetActiveUsers() const { return {}; }
base::Result<int> Monitor::GetCurrentConsoleUser() const { return NotImplemented(); }
base::Result<std::vector<User>> Monitor::GetLastUnlockedUserFromConsole() const { return NotImplemented(); }
base::Result<std::chrono::system_clock::time_point> Monitor::GetLastLoginTime() const { return NotImplemented(); }
base::Result<bool> Monitor::IsMdmEnrolled() const { return NotImplemented(); }
base::Result<bool> Monitor::IsScreenUnLocked(int) const { return NotImplemented(); }

}  // namespace winsystem
