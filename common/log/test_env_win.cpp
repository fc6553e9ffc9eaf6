#include <cstdlib>

#include "common/log/test_util.h"

namespace common::logging::testing {

// _putenv_s with an empty value removes the variable.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_value_ = old != nullptr;
  if (had_value_) old_value_ = old;
  _putenv_s(name, value == nullptr ? "" : value);
}

ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), had_value_ ? old_value_.c_str() : ""); }

}  // namespace common::logging::testing
