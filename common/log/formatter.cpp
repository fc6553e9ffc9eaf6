#include "common/log/formatter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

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
  // One member of the line: a field, the time, or a fixed text.
  struct Member {
    std::string_view name;
    const nlohmann::json* field = nullptr;
    std::string_view text;
    bool time = false;
    bool moved = false;  // a field moved to "fields.<name>"
  };
  std::vector<Member> members;
  members.reserve(entry.data.size() + 5);
  // The names of moved fields (at most one for each fixed member).
  std::array<std::string, 5> moved_names;
  size_t moved = 0;
  auto clashes = [&](const std::string& key) {
    return key == "time" || key == "msg" || key == "level" ||
           (entry.caller && (key == "func" || key == "file"));
  };
  for (const auto& [key, value] : entry.data) {
    if (clashes(key)) {
      moved_names[moved] = "fields." + key;
      members.push_back({moved_names[moved++], &value, {}, false, true});
    } else {
      members.push_back({key, &value, {}, false, false});
    }
  }
  members.push_back({"time", nullptr, {}, true, false});
  members.push_back({"msg", nullptr, entry.message, false, false});
  const std::string_view level = String(entry.level);
  members.push_back({"level", nullptr, level, false, false});
  std::string caller_file;
  if (entry.caller) {
    caller_file = CallerFile(*entry.caller);
    members.push_back({"func", nullptr, entry.caller->function, false, false});
    members.push_back({"file", nullptr, caller_file, false, false});
  }
  // Sorted by name; of two members under one name the moved field wins, as it replaces a field
  // that already had the name "fields.<name>".
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.name != b.name ? a.name < b.name : a.moved > b.moved;
  });

  std::string out;
  out.reserve(256);
  out += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (i > 0 && members[i - 1].name == m.name) continue;
    if (out.size() > 1) out += ',';
    base::AppendJSONString(out, m.name);
    out += ':';
    if (m.time) {
      out += '"';
      AppendTimestamp(out, entry.time, CachedLocalUtcOffset(entry.time));
      out += '"';
    } else if (m.field == nullptr) {
      base::AppendJSONString(out, m.text);
    } else if (m.field->is_string()) {
      base::AppendJSONString(out, m.field->get_ref<const std::string&>());
    } else {
      out += base::MarshalJSON(*m.field);
    }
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
