#include "internal/service/system/command.h"

namespace winsystem {

std::string Command::String() const {
  std::string text = name;
  for (const auto& arg : args) text += " " + arg;
  return text;
}

}  // namespace winsystem
