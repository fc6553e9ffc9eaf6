#include "common/config/source.h"

#include <utility>

#include "common/config/panicable.h"
#include "common/config/store.h"

namespace common::config {

namespace {

// What both kinds of source share: one store and the panicking getters over it.
class storeSource : public Source {
 public:
  storeSource() = default;
  storeSource(const storeSource&) = delete;
  storeSource& operator=(const storeSource&) = delete;

  Value Get(std::string_view key) const override { return store_.Find(key).value_or(Value()); }
  bool GetBool(std::string_view key) const override { return ToBool(Get(key)); }
  bool GetBoolOrPanic(std::string_view key) const override {
    return panicable_.GetBoolOrPanic(key);
  }
  std::chrono::nanoseconds GetDuration(std::string_view key) const override {
    return ToDuration(Get(key));
  }
  double GetFloat64(std::string_view key) const override { return ToFloat64(Get(key)); }
  int64_t GetInt(std::string_view key) const override { return ToInt64(Get(key)); }
  int64_t GetInt64(std::string_view key) const override { return ToInt64(Get(key)); }
  int64_t GetIntOrPanic(std::string_view key) const override {
    return panicable_.GetIntOrPanic(key);
  }
  Value GetOrPanic(std::string_view key) const override { return panicable_.GetOrPanic(key); }
  std::string GetString(std::string_view key) const override { return ToString(Get(key)); }
  std::map<std::string, Value> GetStringMap(std::string_view key) const override {
    return ToStringMap(Get(key));
  }
  std::map<std::string, std::string> GetStringMapString(std::string_view key) const override {
    return ToStringMapString(Get(key));
  }
  std::map<std::string, std::vector<std::string>> GetStringMapStringSlice(
      std::string_view key) const override {
    return ToStringMapStringSlice(Get(key));
  }
  std::string GetStringOrPanic(std::string_view key) const override {
    return panicable_.GetStringOrPanic(key);
  }
  std::vector<std::string> GetStringSlice(std::string_view key) const override {
    return ToStringSlice(Get(key));
  }
  std::chrono::system_clock::time_point GetTime(std::string_view key) const override {
    return ToTime(Get(key));
  }
  uint64_t GetUint64(std::string_view key) const override { return ToUint64(Get(key)); }
  bool IsSet(std::string_view key) const override { return store_.Find(key).has_value(); }
  void Set(std::string_view key, Value value) override { store_.Set(key, std::move(value)); }
  void SetDefault(std::string_view key, Value value) override {
    store_.SetDefault(key, std::move(value));
  }
  void SetDefaults(const Value& values) override {
    if (!values.is_object()) return;
    for (const auto& [key, value] : values.items()) store_.SetDefault(key, value);
  }

 protected:
  Store store_;
  Panicable panicable_{store_};
};

// Holds exactly the values it is given; never reads the environment.
class mapSource final : public storeSource {
 public:
  std::unique_ptr<Source> Sub(std::string_view key) const override {
    auto sub = std::make_unique<mapSource>();
    if (auto section = store_.Find(key)) sub->store_.SetSection(*section);
    return sub;
  }
};

// Defaults under environment override; envPrefix names the section path of this source.
class environmentSource final : public storeSource {
 public:
  explicit environmentSource(std::string envPrefix) : envPrefix_(std::move(envPrefix)) {
    store_.EnableEnvironment(envPrefix_);
  }

  std::unique_ptr<Source> Sub(std::string_view key) const override {
    std::string prefix =
        envPrefix_.empty() ? std::string(key) : envPrefix_ + "_" + std::string(key);
    auto sub = std::make_unique<environmentSource>(std::move(prefix));
    if (auto section = store_.Find(key)) sub->store_.SetSection(*section);
    return sub;
  }

 private:
  std::string envPrefix_;
};

}  // namespace

std::unique_ptr<Source> NewMapSource(const Value& values) {
  auto source = std::make_unique<mapSource>();
  if (values.is_object()) {
    for (const auto& [key, value] : values.items()) source->Set(key, value);
  }
  return source;
}

std::unique_ptr<Source> NewEnvironmentSource(const Value& defaults) {
  auto source = std::make_unique<environmentSource>("");
  source->SetDefaults(defaults);
  return source;
}

}  // namespace common::config
