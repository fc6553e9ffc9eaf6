/*
 * Guards the C library's environment calls with one mutex and returns copies, so no caller holds a
 * pointer into storage that a later setenv may change.
 */
#include <cstdlib>
#include <mutex>

#include "common/environment/environment.h"

extern char** environ;

namespace environment {
namespace {

// The function-local static is built at first use, so the lock also works for calls made during
// static initialisation.
std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  std::lock_guard lock(EnvMutex());
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // The copy is made before the lock is released.
  return std::string(value);
}

void SetEnv(const std::string& name, const std::string& value) {
  std::lock_guard lock(EnvMutex());
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) {
  std::lock_guard lock(EnvMutex());
  unsetenv(name.c_str());
}

std::vector<std::string> EnvironmentSnapshot() {
  std::lock_guard lock(EnvMutex());
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

void WithEnvironmentLocked(const std::function<void()>& call) {
  std::lock_guard lock(EnvMutex());
  call();
}

}  // namespace environment
