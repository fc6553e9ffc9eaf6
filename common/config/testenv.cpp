/*
 * Records a variable's state before changing it and restores that state on destruction, removing
 * the variable again if it was unset before.
 */
#include "common/config/testenv.h"

#include <utility>

#include "common/environment/environment.h"

namespace common::config {

// name_ is declared before previous_, so it is ready when GetEnv reads it.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(environment::GetEnv(name_)) {
  SetEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnvVar(name_, previous_); }

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    environment::SetEnv(name, *value);
  } else {
    environment::UnsetEnv(name);
  }
}

}  // namespace common::config
