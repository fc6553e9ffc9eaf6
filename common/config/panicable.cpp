#include "common/config/panicable.h"

#include <limits>

#include "common/base/format.h"
#include "common/base/panic.h"

namespace common::config {

Value Panicable::GetOrPanic(std::string_view key) const {
  auto v = store_.Find(key);
  if (!v) throw base::Panic(base::Sprintf("config value: %s not found", key));
  return *v;
}

std::string Panicable::GetStringOrPanic(std::string_view key) const {
  std::string text = ToString(GetOrPanic(key));
  if (text.empty()) throw base::Panic(base::Sprintf("config value: %s not found", key));
  return text;
}

int64_t Panicable::GetIntOrPanic(std::string_view key) const {
  auto v = store_.Find(key);
  // nlohmann counts unsigned numbers as integers too; those above the int64 range go on as text.
  if (v && v->is_number_integer() &&
      (!v->is_number_unsigned() ||
       v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    return v->get<int64_t>();
  }
  std::string text = v ? ToString(*v) : "";
  if (auto parsed = ParseDecimal(text)) return *parsed;
  throw base::Panic(
      base::Sprintf("config value: %s for key: %s is not a valid integer", text, key));
}

bool Panicable::GetBoolOrPanic(std::string_view key) const {
  auto v = store_.Find(key);
  std::string text = v ? ToString(*v) : "";
  if (auto flag = ParseBool(text)) return *flag;
  throw base::Panic(base::Sprintf("Invalid value: %s for type bool", text));
}

}  // namespace common::config
