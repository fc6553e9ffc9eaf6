// rur-sim: stands in for the assist app. Like the real app it runs as six processes: the first
// starts five more copies of itself, and all of them run until they are killed.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kChildren = 5;
constexpr const char* kChildMarker = "RUR_SIM_CHILD=1";

bool IsChild() {
  const char* marker = std::getenv("RUR_SIM_CHILD");
  return marker != nullptr && std::string(marker) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("usage: rur-sim [args...]\nRuns as six processes (this one and five copies) until killed.\n");
    return 0;
  }
  if (!IsChild()) {
    // The children are started from the executable's real path, so that they carry the same
    // executable (and process) name as this one.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
    std::string marker = kChildMarker;
    env.push_back(marker.data());
    env.push_back(nullptr);
    for (int i = 0; i < kChildren; ++i) {
      pid_t pid = 0;
      if (int rc = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()); rc != 0) {
        std::fprintf(stderr, "rur-sim: cannot start a copy of %s: error %d\n", self.c_str(), rc);
        return 1;
      }
    }
  }
  while (true) ::pause();
}
