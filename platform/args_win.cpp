/*
 * Splits the process's wide command line and converts each argument to UTF-8, falling back to argv
 * when the split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/args.h"
#include "platform/win/wide.h"

namespace platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace platform
