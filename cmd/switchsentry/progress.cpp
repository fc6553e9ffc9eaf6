#include "cmd/switchsentry/progress.h"

#include "cmd/switchsentry/output.h"

namespace switchsentry {

std::string ProgressLine(const std::tm& local, std::string_view text) {
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line += text;
  line += '\n';
  return line;
}

void LogProgress(std::string_view text) {
  std::time_t now = std::time(nullptr);
  // The program has a single thread, so localtime's shared result is safe here.
  WriteStandardError(ProgressLine(*std::localtime(&now), text));
}

}  // namespace switchsentry
