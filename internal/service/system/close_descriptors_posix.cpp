#include "internal/service/system/close_descriptors_posix.h"

#include <unistd.h>

namespace winsystem {

void CloseDescriptorsOnExec(int keep, long limit, CloseRangeFunction close_range_function) {
  if (close_range_function(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (long fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

}  // namespace winsystem
