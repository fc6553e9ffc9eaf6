// Layered key/value settings with typed getters, panicking getters for required settings and
// sub-sources for sections. Keys are matched without regard to case; a value that is a JSON
// object forms a section. Layers, highest first: values given with Set, environment variables
// (environment sources only), the section a Sub opened, defaults.
//
// Sources take no locks of their own: build and read them on one thread at start-up. Environment
// sources read the environment at each lookup through environment::GetEnv, under the lock that every
// reader and writer of the process environment takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/convert.h"

namespace common::config {

class Source {
 public:
  virtual ~Source() = default;

  // The value of the highest layer holding `key`; null when none does.
  virtual Value Get(std::string_view key) const = 0;
  // The plain getters convert the value to the asked type and give the type's zero value when
  // the key is missing or the value does not convert (conversion rules in convert.h).
  virtual bool GetBool(std::string_view key) const = 0;
  // Panics "Invalid value: <text> for type bool" unless the text is one of the flag forms.
  virtual bool GetBoolOrPanic(std::string_view key) const = 0;
  virtual std::chrono::nanoseconds GetDuration(std::string_view key) const = 0;
  virtual double GetFloat64(std::string_view key) const = 0;
  // An integer of the target's native width (64 bits).
  virtual int64_t GetInt(std::string_view key) const = 0;
  virtual int64_t GetInt64(std::string_view key) const = 0;
  // Panics "config value: <text> for key: <key> is not a valid integer" when the value is
  // neither an integer nor a decimal text.
  virtual int64_t GetIntOrPanic(std::string_view key) const = 0;
  // Panics "config value: <key> not found" when no layer holds the key.
  virtual Value GetOrPanic(std::string_view key) const = 0;
  virtual std::string GetString(std::string_view key) const = 0;
  virtual std::map<std::string, Value> GetStringMap(std::string_view key) const = 0;
  virtual std::map<std::string, std::string> GetStringMapString(std::string_view key) const = 0;
  virtual std::map<std::string, std::vector<std::string>> GetStringMapStringSlice(
      std::string_view key) const = 0;
  // Panics "config value: <key> not found" when the key is missing or its text is empty.
  virtual std::string GetStringOrPanic(std::string_view key) const = 0;
  virtual std::vector<std::string> GetStringSlice(std::string_view key) const = 0;
  // The epoch when missing or unconvertible.
  virtual std::chrono::system_clock::time_point GetTime(std::string_view key) const = 0;
  virtual uint64_t GetUint64(std::string_view key) const = 0;
  // Whether any layer holds the key.
  virtual bool IsSet(std::string_view key) const = 0;
  // Sets `key` in the highest layer.
  virtual void Set(std::string_view key, Value value) = 0;
  // Sets `key` in the lowest layer.
  virtual void SetDefault(std::string_view key, Value value) = 0;
  // SetDefault for every member of `values` (a JSON object; anything else sets nothing).
  virtual void SetDefaults(const Value& values) = 0;
  // A source of the same kind over the section under `key`; an empty one when the key does not
  // hold a section. For an environment source the sub-source reads PREFIX_KEY_<k> (KEY_<k> at
  // the top).
  virtual std::unique_ptr<Source> Sub(std::string_view key) const = 0;
};

// A source holding exactly `values` (a JSON object), each member set with Set; nested objects
// are sections. It never reads the environment.
std::unique_ptr<Source> NewMapSource(const Value& values);

// A source with every member of `defaults` as a default, overridden by the environment variable
// named after the upper-cased key (an unset or empty variable does not override).
std::unique_ptr<Source> NewEnvironmentSource(const Value& defaults);

}  // namespace common::config
