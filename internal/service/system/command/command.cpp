#include "internal/service/system/command/command.h"

#include "common/base/format.h"

namespace winsystem {

std::string Command::String() const {
  std::string text = name;
  for (const auto& arg : args) text += " " + arg;
  return text;
}

base::Error TimedOut(const std::string& command, std::chrono::milliseconds limit, const std::string& output) {
  std::string limit_text =
      limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s" : std::to_string(limit.count()) + "ms";
  std::string text = base::Sprintf("%q did not end within %s", command, limit_text);
  if (!output.empty()) text += "; output so far: " + output;
  return base::Error(text);
}

}  // namespace winsystem
