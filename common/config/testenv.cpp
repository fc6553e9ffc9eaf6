#include "common/config/testenv.h"

#include <cstdlib>
#include <utility>

namespace common::config {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  SetEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnvVar(name_, previous_); }

}  // namespace common::config
