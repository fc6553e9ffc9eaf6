// Figures of a running process as /proc shows them: resident and private memory, threads, open
// descriptors.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench {

// The number of the field `name` ("VmRSS") of a /proc/<pid>/status file; -1 when it is missing.
long StatusValue(const std::filesystem::path& status_file, const std::string& name);

// The resident memory of `pid` in KiB, or the status field `kind` ("RssAnon", "RssFile"); -1 when
// the process is gone.
long ResidentKiB(pid_t pid, const std::string& kind = "VmRSS");

// The private memory of `pid` in KiB: its resident anonymous pages (RssAnon of /proc/<pid>/status:
// heap, thread stacks, the written copies of library data; no page of a mapped file and no shared
// memory); -1 when the process is gone.
long PrivateKiB(pid_t pid);

// "N KiB (anonymous A, file-backed F)" of `pid` now.
std::string ResidentText(pid_t pid);

// The threads of `pid` (/proc/<pid>/task); -1 when the process is gone.
long ThreadCount(pid_t pid);

// The open file descriptors of `pid` (/proc/<pid>/fd); -1 when the process is gone.
long OpenDescriptors(pid_t pid);

}  // namespace bench
