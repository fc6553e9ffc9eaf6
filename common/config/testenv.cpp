#include "common/config/testenv.h"

#include <utility>

#include "internal/platform/environment.h"

namespace common::config {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(platform::GetEnv(name_)) {
  SetEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnvVar(name_, previous_); }

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    platform::SetEnv(name, *value);
  } else {
    platform::UnsetEnv(name);
  }
}

}  // namespace common::config
