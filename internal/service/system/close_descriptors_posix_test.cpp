#include "internal/service/system/close_descriptors_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace winsystem {
namespace {

int Unavailable(unsigned, unsigned, int) {
  errno = ENOSYS;
  return -1;
}

// In a forked child, with descriptors 40 (to be kept) and 41 open: what is left of them after the
// call, as an exit code (1: 40 open, 2: 41 open, 4: 41 close-on-exec).
int LeftOpen(CloseRangeFunction close_range_function) {
  pid_t child = ::fork();
  if (child == 0) {
    int source = ::open("/dev/null", O_RDONLY);
    if (source < 0 || ::dup2(source, 40) != 40 || ::dup2(source, 41) != 41) ::_exit(100);
    CloseDescriptorsOnExec(40, 64, close_range_function);
    int left = 0;
    if (::fcntl(40, F_GETFD) >= 0) left |= 1;
    int flags = ::fcntl(41, F_GETFD);
    if (flags >= 0) left |= 2;
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0) left |= 4;
    ::_exit(left);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CloseDescriptorsOnExec, MarksThemCloseOnExecOrClosesThemOneByOne) {
  EXPECT_EQ(LeftOpen(::close_range), 1 | 2 | 4);  // all still open, none to reach the program
  EXPECT_EQ(LeftOpen(Unavailable), 1);            // without close_range: closed, but the one kept
}

}  // namespace
}  // namespace winsystem
