// Test support: running a test inside a private network namespace, where the fixed port 52025 is
// free and nothing else on the machine sees what the test binds. Needs root (or CAP_SYS_ADMIN).
//
//   TEST(Suite, Name) {
//     if (!localgrpc::testing::InPrivateNetwork()) {
//       EXPECT_EQ(localgrpc::testing::RunInPrivateNetwork(), 0);
//       return;
//     }
//     ... the test itself ...
//   }
#pragma once

#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace localgrpc::testing {

inline constexpr const char* kPrivateNetworkVariable = "LOCALGRPC_TEST_PRIVATE_NETWORK";

// Whether this process runs the current test in its private network (set by RunInPrivateNetwork).
// The first call there moves the process into a new network namespace with the loopback interface
// up; it must come before any thread or socket is made.
inline bool InPrivateNetwork() {
  const char* flag = std::getenv(kPrivateNetworkVariable);
  if (flag == nullptr || std::string(flag) != "1") return false;
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno) << " (the test needs root)";
      return false;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) ::close(fd);
    if (!up) ADD_FAILURE() << "cannot bring the loopback interface up: " << std::strerror(errno);
    return up;
  }();
  return entered;
}

// Runs the current test again in a new process of this program that enters a private network;
// returns its exit status (0 when the test passed there). Its output goes to this one's.
inline int RunInPrivateNetwork() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables.push_back(std::string(kPrivateNetworkVariable) + "=1");
  std::vector<char*> env;
  for (auto& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace localgrpc::testing
