#include <unistd.h>

#include <filesystem>

#include "internal/service/system/launch_probe.h"

extern char** environ;

namespace winsystem::probe {

StartInfo ReadStartInfo(int argc, char** argv) {
  StartInfo info;
  info.self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  info.pid = static_cast<uint32_t>(::getpid());
  info.args.assign(argv, argv + argc);
  for (char** entry = environ; *entry != nullptr; ++entry) info.environment.emplace_back(*entry);
  return info;
}

void Hold() {
  while (true) ::pause();
}

}  // namespace winsystem::probe
