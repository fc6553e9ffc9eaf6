// Panics: unrecoverable failures raised as a Panic exception and handled only at main and at
// thread entries, where they print "panic: <message>" to standard error, have it logged by the
// deliberate-exit flushes and end the process with exit code 2.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace base {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

// Prints "panic: <message>" to standard error and ends the process with exit code 2, after the
// deliberate-exit flushes have had that text as the reason (see exit.h).
[[noreturn]] void DieOfPanic(const Panic& panic);

// Runs `fn`; a Panic escaping it ends the process through DieOfPanic. Use at main and at the top
// of every thread body.
template <typename F>
decltype(auto) Guard(F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (const Panic& p) {
    DieOfPanic(p);
  }
}

}  // namespace base
