// A fresh simulated Windows host for one end-to-end run: a DEDARU_SYSROOT folder laid out as the
// installers leave a machine (one user logged on at the console, the device agent's configuration
// file, a BIOS serial number), a bin folder with the service and the assist app beside it, and
// the files through which a test plays the machine: the Windows sessions and their notifications.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/config/testenv.h"

namespace e2e {

// The device agent's system key in its configuration file.
inline constexpr const char* kSystemKey = "SK-E2E-7";
// The BIOS serial number of the machine.
inline constexpr const char* kSerialNumber = "SN-E2E-42";

class Host {
 public:
  // Lays the host out below a new temporary folder, which this process also takes as its
  // DEDARU_SYSROOT (for Windows(), while the Host lives). Throws std::runtime_error.
  Host();
  // Removes the folder.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the simulated host keeps the Windows path `windows_path` ("C:\...").
  std::filesystem::path Windows(const std::string& windows_path) const;
  // A folder of the bench's own below the root (certificates, outputs), made when missing.
  std::filesystem::path Scratch(const std::string& name) const;

  // The installed programs: the service and, beside it, the assist app (rur-sim).
  std::filesystem::path ServiceProgram() const { return root_ / "bin" / "service"; }
  std::filesystem::path AppProgram() const { return root_ / "bin" / "Corvane Darera Vidodu.exe"; }

  // Replaces machine.json at once (a new file renamed over the old one).
  void WriteMachine(const nlohmann::json& machine) const;
  // Appends one notification line ("689 1 2", "17") to session-events.
  void AppendSessionEvent(const std::string& line) const;

  // The service's file log, one JSON object a line (a line that does not parse is skipped).
  std::vector<nlohmann::json> FileLog() const;
  // The lines of the log that rur-sim's process `pid` writes into the app's log folder.
  std::vector<std::string> AppLog(int pid) const;
  // The files in the app's log folder.
  std::vector<std::filesystem::path> AppLogs() const;

 private:
  std::filesystem::path root_;
  common::config::ScopedEnv sysroot_;
};

// machine.json with the sessions `ids`, all active with an unlocked screen, and `console` at the
// console.
nlohmann::json MachineWithUsers(int console, const std::vector<int>& ids);

}  // namespace e2e
