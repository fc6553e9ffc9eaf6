#include <fstream>
#include <string>

#include "internal/service/config/install_path.h"

namespace config {

std::string ProgramArg0() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  return arg0;
}

}  // namespace config
