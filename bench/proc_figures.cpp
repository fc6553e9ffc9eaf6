/*
 * Reads memory figures from a process's status file and counts threads and descriptors as folder
 * entries, opening /proc afresh on each call, so successive figures are separate snapshots.
 */
#include "bench/proc_figures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace bench {
namespace {

// The entries of the folder `dir`; -1 when it cannot be read.
long EntryCount(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return -1;
  return static_cast<long>(std::distance(entries, std::filesystem::directory_iterator()));
}

std::filesystem::path ProcDir(pid_t pid) { return std::filesystem::path("/proc") / std::to_string(pid); }

}  // namespace

long StatusValue(const std::filesystem::path& status_file, const std::string& name) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 tests only the line's start, and the colon rules out longer names; for
    // "VmRSS:   1234 kB", strtol skips the blanks and stops at " kB", giving 1234.
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  // A file that cannot be opened also ends here, since the first getline fails.
  return -1;
}

long ResidentKiB(pid_t pid, const std::string& kind) { return StatusValue(ProcDir(pid) / "status", kind); }

long PrivateKiB(pid_t pid) { return ResidentKiB(pid, "RssAnon"); }

std::string ResidentText(pid_t pid) {
  // Three separate reads, so the parts need not add up to the total.
  return std::to_string(ResidentKiB(pid)) + " KiB (anonymous " + std::to_string(ResidentKiB(pid, "RssAnon")) +
         ", file-backed " + std::to_string(ResidentKiB(pid, "RssFile")) + ")";
}

long ThreadCount(pid_t pid) { return EntryCount(ProcDir(pid) / "task"); }

long OpenDescriptors(pid_t pid) { return EntryCount(ProcDir(pid) / "fd"); }

}  // namespace bench
