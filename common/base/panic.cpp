#include "common/base/panic.h"

#include <cstdio>
#include <string>

#include "common/base/exit.h"

namespace base {

void DieOfPanic(const Panic& panic) {
  const std::string text = std::string("panic: ") + panic.what();
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  ExitAfterFlush(2, ExitReason{text, std::nullopt});
}

}  // namespace base
