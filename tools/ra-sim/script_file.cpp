#include "tools/ra-sim/script_file.h"

#include "common/base/format.h"
#include "common/config/duration.h"
#include "internal/utility/filetext.h"

namespace rasim {
namespace {

base::Result<Fault> ParseScriptAnswer(const nlohmann::json& answer) {
  if (!answer.is_object()) return base::Error("an answer must be an object");
  Fault fault;
  for (const auto& [name, value] : answer.items()) {
    if (name == "status") {
      if (!value.is_number_integer() || value.get<int64_t>() < 100 || value.get<int64_t>() > 999) {
        return base::Errorf("invalid status %s", value.dump());
      }
      fault.status = value.get<int>();
    } else if (name == "delay") {
      if (!value.is_string()) return base::Errorf("invalid delay %s", value.dump());
      auto delay = common::config::ParseDuration(value.get<std::string>());
      if (!delay.ok()) return delay.error();
      if (delay->count() < 0) return base::Errorf("negative delay %q", value.get<std::string>());
      fault.delay = std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
    } else if (name == "body") {
      if (!value.is_string()) return base::Error("\"body\" must be text");
      fault.body = value.get<std::string>();
    } else if (name == "set_cookie") {
      if (!value.is_array()) return base::Error("\"set_cookie\" must be an array of texts");
      for (const auto& cookie : value) {
        if (!cookie.is_string()) return base::Error("\"set_cookie\" must be an array of texts");
        fault.set_cookies.push_back(cookie.get<std::string>());
      }
    } else if (name == "body_size") {
      if (!value.is_number_unsigned()) return base::Error("\"body_size\" must be a number of bytes");
      fault.body_size = value.get<size_t>();
    } else if (name == "reset") {
      if (!value.is_boolean()) return base::Error("\"reset\" must be true or false");
      fault.reset = value.get<bool>();
    } else if (name == "repeat") {
      if (!value.is_boolean()) return base::Error("\"repeat\" must be true or false");
      fault.repeat = value.get<bool>();
    } else {
      return base::Errorf("unknown answer member %q", name);
    }
  }
  return fault;
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::vector<Fault>>>> ParseScript(const std::string& text) {
  auto doc = utility::ParseJSONText(text);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return base::Error("a script must be an object of routes");
  std::vector<std::pair<std::string, std::vector<Fault>>> scripts;
  for (const auto& [route, answers] : doc->items()) {
    const size_t blank = route.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 == route.size()) {
      return base::Errorf("route %q: want \"<METHOD> <pattern>\"", route);
    }
    if (!answers.is_array()) return base::Errorf("route %q: want an array of answers", route);
    std::vector<Fault> faults;
    for (const auto& answer : answers) {
      auto fault = ParseScriptAnswer(answer);
      if (!fault.ok()) return base::Errorf("route %q: %w", route, fault.error());
      faults.push_back(std::move(fault).value());
    }
    scripts.emplace_back(route, std::move(faults));
  }
  return scripts;
}

base::Result<std::vector<std::pair<std::string, std::vector<Fault>>>> ReadScriptFile(const std::string& path) {
  auto text = utility::ReadWholeFile(path);
  if (!text.ok()) return text.error();
  auto scripts = ParseScript(*text);
  if (!scripts.ok()) return base::Errorf("script %s: %w", path, scripts.error());
  return scripts;
}

}  // namespace rasim
