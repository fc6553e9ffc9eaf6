/*
 * Finds a setting by folding its key to lower case and asking the layers in turn until one holds
 * it. The setters fold keys before they store them, so an exact lookup is enough in every layer.
 * The environment is asked between the set values and the opened section, under a name built from
 * the same folded key.
 */
#include "common/config/store.h"

#include <utility>

#include "common/environment/environment.h"

namespace common::config {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// `v` with the keys of every nested object lower-cased.
Value LowerKeys(const Value& v) {
  if (!v.is_object()) return v;
  Value out = Value::object();
  // Of two keys that differ only in case, the one visited later wins.
  for (const auto& [key, item] : v.items()) out[Lower(key)] = LowerKeys(item);
  return out;
}

const Value* Lookup(const Value& layer, const std::string& key) {
  auto it = layer.find(key);
  if (it == layer.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

void Store::EnableEnvironment(std::string prefix) {
  environment_ = true;
  env_prefix_ = std::move(prefix);
}

void Store::Set(std::string_view key, Value value) { set_[Lower(key)] = LowerKeys(value); }

void Store::SetDefault(std::string_view key, Value value) {
  defaults_[Lower(key)] = LowerKeys(value);
}

void Store::SetSection(const Value& section) {
  if (section.is_object()) section_ = LowerKeys(section);
}

std::optional<std::string> Store::FromEnvironment(const std::string& key) const {
  if (!environment_) return std::nullopt;
  // Prefix "log" and key "level" give LOG_LEVEL.
  std::string name = Upper(env_prefix_.empty() ? key : env_prefix_ + "_" + key);
  std::optional<std::string> value = environment::GetEnv(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<Value> Store::Find(std::string_view key) const {
  std::string k = Lower(key);
  if (const Value* v = Lookup(set_, k)) return *v;
  if (auto env = FromEnvironment(k)) return Value(*env);
  if (const Value* v = Lookup(section_, k)) return *v;
  if (const Value* v = Lookup(defaults_, k)) return *v;
  return std::nullopt;
}

}  // namespace common::config
