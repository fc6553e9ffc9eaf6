// Who and where this process runs: the computer's host name, the process id and the account of
// the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The computer's host name (on Windows its DNS host name); empty when it cannot be read.
std::string HostName();

// The id of this process.
uint32_t ProcessId();

// An account as the operating system identifies it.
struct Account {
  std::string id;    // Windows: the security identifier as "S-1-..."; POSIX: the decimal user id
  std::string name;  // Windows: "DOMAIN\name"; POSIX: the user name
};

// The account this process runs under; nothing when its id or name cannot be read.
std::optional<Account> CurrentAccount();

}  // namespace platform
