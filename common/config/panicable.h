// The getters that raise base::Panic when a required setting is missing or malformed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/config/store.h"

namespace common::config {

class Panicable {
 public:
  // Reads `store`, which must outlive this object.
  explicit Panicable(const Store& store) : store_(store) {}

  // The value; panics "config value: <key> not found" when no layer holds it.
  Value GetOrPanic(std::string_view key) const;
  // The value as text; panics "config value: <key> not found" also when the text is empty.
  std::string GetStringOrPanic(std::string_view key) const;
  // An integer value as it is; any other value's text parsed as a decimal integer. Panics
  // "config value: <text> for key: <key> is not a valid integer" when it does not parse (a
  // missing value has the empty text).
  int64_t GetIntOrPanic(std::string_view key) const;
  // The value's text parsed by ParseBool; panics "Invalid value: <text> for type bool" otherwise.
  bool GetBoolOrPanic(std::string_view key) const;

 private:
  const Store& store_;
};

}  // namespace common::config
