// The settings store under every source: layered values with case-insensitive keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/config/convert.h"

namespace common::config {

// Layers, highest first: values set with Set; the environment (when switched on); the section a
// Sub opened; defaults. Keys, nested ones included, are stored lower-cased. A null value counts as
// absent. The environment is read at each lookup, through the process-wide lock of
// environment::GetEnv.
class Store {
 public:
  // Switches on the environment layer: key k is read from PREFIX_K, or from K when `prefix` is
  // empty (upper-cased; other characters, dots included, unchanged). Unset or empty variables
  // do not count.
  void EnableEnvironment(std::string prefix);

  void Set(std::string_view key, Value value);
  void SetDefault(std::string_view key, Value value);
  // Makes the members of `section` (an object; anything else is ignored) the section layer.
  void SetSection(const Value& section);

  // The value of the highest layer holding `key`, or nullopt.
  std::optional<Value> Find(std::string_view key) const;

 private:
  std::optional<std::string> FromEnvironment(const std::string& key) const;

  Value set_ = Value::object();
  Value section_ = Value::object();
  Value defaults_ = Value::object();
  bool environment_ = false;
  std::string env_prefix_;
};

}  // namespace common::config
