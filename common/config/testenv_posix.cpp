/*
 * Sets a variable with setenv, replacing an earlier value, or removes it with unsetenv.
 */
#include "common/config/testenv.h"

#include <cstdlib>

namespace common::config {

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace common::config
