/*
 * Reads the host name, process id and account through POSIX calls, turning failures into empty
 * results.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/identity.h"

namespace platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so even a cut-off name is terminated.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

std::optional<Account> CurrentAccount() {
  const uid_t uid = getuid();
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int err;
  // ERANGE means the buffer is too small: it doubles, from 1024 say, until it reaches 1 MiB.
  while ((err = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (err != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
  return Account{std::to_string(uid), found->pw_name};
}

}  // namespace platform
