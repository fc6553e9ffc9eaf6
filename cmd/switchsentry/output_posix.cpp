#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cmd/switchsentry/output.h"

namespace switchsentry {
namespace {

void WriteTo(int fd, std::string_view bytes) {
  while (::write(fd, bytes.data(), bytes.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Without this, the first write to a pipe whose reader has gone would end the process by SIGPIPE.
void KeepRunningWithoutReaders() { std::signal(SIGPIPE, SIG_IGN); }

void WriteStandardOutput(std::string_view bytes) { WriteTo(STDOUT_FILENO, bytes); }

void WriteStandardError(std::string_view bytes) { WriteTo(STDERR_FILENO, bytes); }

}  // namespace switchsentry
