// Test support: environment variables set for the length of a scope.
#pragma once

#include <optional>
#include <string>

namespace common::config {

// Sets (or, with nullopt, removes) one environment variable and restores its earlier state when
// the scope ends. Goes through the locked accessor of common/environment/environment.h, as every
// reader of the environment does.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets `name` to `value`, or removes it when `value` is nullopt.
void SetEnvVar(const std::string& name, const std::optional<std::string>& value);

}  // namespace common::config
