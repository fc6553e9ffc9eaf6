/*
 * Lists processes by walking the numeric directories of /proc and resolving a name for each. The
 * walk is not atomic: processes may start or end during it, and one whose name can no longer be
 * read is left out.
 */
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/base/oserror.h"
#include "platform/processes.h"

namespace platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ExeName(const std::filesystem::path& proc_dir) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink(proc_dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    // Linux appends this suffix to the link target once the executable has been unlinked, as after
    // an upgrade: "agent (deleted)" becomes "agent".
    if (name.ends_with(kDeletedSuffix)) name.resize(name.size() - kDeletedSuffix.size());
    return name;
  }
  // Kernel threads have no executable to resolve, and links of other users' processes may be
  // unreadable. The kernel cuts this name to 15 characters.
  std::ifstream comm(proc_dir / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

base::Result<std::vector<ProcessEntry>> SnapshotProcesses() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return base::PathError("open", "/proc", ec);
  std::vector<ProcessEntry> processes;
  for (const auto& dir : it) {
    std::string name = dir.path().filename().string();
    // Skips entries such as "self" and "meminfo"; what remains is digits, as stoul needs.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string exe = ExeName(dir.path());
    if (exe.empty()) continue;  // ended while we looked
    processes.push_back({static_cast<uint32_t>(std::stoul(name)), std::move(exe)});
  }
  return processes;
}

}  // namespace platform
