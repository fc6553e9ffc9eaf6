// The process environment behind one process-wide lock. Setting a variable while another thread
// reads the environment can crash in C and C++, whichever variable that thread reads, and
// "DD_API_KEY" is set while the service runs; so every read and write of the environment goes
// through these functions. On Windows they act on the process's environment block, which child
// processes inherit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace environment {

// The value of the variable `name`; nullopt when it is not set (an empty value is a value).
std::optional<std::string> GetEnv(const std::string& name);

// Sets the variable `name` to `value` (which may be empty), replacing an earlier value.
void SetEnv(const std::string& name, const std::string& value);

// Removes the variable `name`; nothing happens when it is not set.
void UnsetEnv(const std::string& name);

// Every variable as "NAME=value", in the order the process holds them.
std::vector<std::string> EnvironmentSnapshot();

// Runs `call` while holding the environment lock: for a library's set-up that reads the
// environment itself. `call` must not use the functions above.
void WithEnvironmentLocked(const std::function<void()>& call);

}  // namespace environment
