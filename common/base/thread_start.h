// Starting a thread for a piece of work that arrives while the program runs. The system can refuse
// a new thread (out of threads or memory); that is a failure of the one piece of work, reported as
// an error, never an exception that ends the process.
#pragma once

#include <functional>
#include <thread>

#include "common/base/error.h"

namespace base {

// Starts `body` on a new thread; fails with "cannot start a thread: <reason>" when the system
// refuses one.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;

// The system's ThreadStarter.
Result<std::thread> StartThread(std::function<void()> body);

}  // namespace base
