#include "common/base/thread_start.h"

#include <system_error>

#include "common/base/format.h"

namespace base {

Result<std::thread> StartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Errorf("cannot start a thread: %s", e.what());
  }
}

}  // namespace base
