#include "common/log/formatter.h"

#include <cmath>
#include <map>

#include "common/base/format.h"
#include "common/base/gojson.h"
#include "common/log/timestamp.h"

namespace common::logging {

namespace {

// The fields of `entry` under the names they are written with, each value rendered by `render`;
// fixed members are left for the caller to add.
template <typename Render>
std::map<std::string, std::string> RenderFields(const Entry& entry, Render render) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : entry.data) out[key] = render(value);
  auto move_clash = [&](const std::string& name) {
    auto it = out.find(name);
    if (it == out.end()) return;
    out["fields." + name] = std::move(it->second);
    out.erase(it);
  };
  for (const char* name : {"time", "msg", "level"}) move_clash(name);
  if (entry.caller) {
    move_clash("func");
    move_clash("file");
  }
  return out;
}

std::string CallerFile(const Caller& caller) {
  return base::Sprintf("%s:%d", caller.file, caller.line);
}

// The first value inside `value` that JSON cannot express, if any.
const nlohmann::json* FindUnsupported(const nlohmann::json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return &value;
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (const nlohmann::json* bad = FindUnsupported(item)) return bad;
    }
  }
  return nullptr;
}

std::string JSONString(std::string_view s) {
  std::string out;
  base::AppendJSONString(out, s);
  return out;
}

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '=' || c == '\\') return true;
  }
  return false;
}

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  out += NeedsQuoting(value) ? base::Quote(value) : std::string(value);
}

}  // namespace

base::Result<std::string> JSONFormatter::Format(const Entry& entry) const {
  for (const auto& [key, value] : entry.data) {
    if (const nlohmann::json* bad = FindUnsupported(value)) {
      return base::Errorf("failed to marshal fields to JSON, json: unsupported value: %s",
                          base::FormatArg::FloatText(bad->get<double>()));
    }
  }
  auto members = RenderFields(entry, [](const nlohmann::json& v) { return base::MarshalJSON(v); });
  members["time"] = JSONString(LocalTimestamp(entry.time));
  members["msg"] = JSONString(entry.message);
  members["level"] = JSONString(String(entry.level));
  if (entry.caller) {
    members["func"] = JSONString(entry.caller->function);
    members["file"] = JSONString(CallerFile(*entry.caller));
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    base::AppendJSONString(out, key);
    out += ':';
    out += value;
  }
  out += "}\n";
  return out;
}

base::Result<std::string> TextFormatter::Format(const Entry& entry) const {
  auto fields = RenderFields(entry, [](const nlohmann::json& v) {
    return v.is_string() ? v.get<std::string>() : base::MarshalJSON(v);
  });
  std::string out;
  AppendPair(out, "time", LocalTimestamp(entry.time));
  AppendPair(out, "level", String(entry.level));
  AppendPair(out, "msg", entry.message);
  if (entry.caller) {
    AppendPair(out, "func", entry.caller->function);
    AppendPair(out, "file", CallerFile(*entry.caller));
  }
  for (const auto& [key, value] : fields) AppendPair(out, key, value);
  out += '\n';
  return out;
}

}  // namespace common::logging
