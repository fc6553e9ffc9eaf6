/*
 * Sets a variable with _putenv_s, which removes it when the value is empty.
 */
#include "common/config/testenv.h"

#include <cstdlib>

namespace common::config {

void SetEnvVar(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace common::config
