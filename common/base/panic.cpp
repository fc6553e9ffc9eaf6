#include "common/base/panic.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void DieOfPanic(const Panic& panic) {
  std::fflush(stdout);
  std::fprintf(stderr, "panic: %s\n", panic.what());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace base
