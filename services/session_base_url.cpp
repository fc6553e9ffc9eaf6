#include "services/session_base_url.h"

#include "common/base/format.h"

namespace services {

namespace {

constexpr std::string_view kHTTPS = "https://";
constexpr std::string_view kEURegion = "prd02";
constexpr size_t kMaxLabel = 63;

std::string ValueText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "<nil>";
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return base::Sprintf("%v", value.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (const auto& item : value) {
        if (out.size() > 1) out += ' ';
        out += ValueText(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      for (const auto& [key, item] : value.items()) {
        if (out.size() > 4) out += ' ';
        out += key + ":" + ValueText(item);
      }
      return out + "]";
    }
    default: return "<nil>";
  }
}

bool LabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string ClaimText(const nlohmann::json& claims, std::string_view name) {
  auto it = claims.find(name);
  if (it == claims.end()) return "<nil>";
  return ValueText(*it);
}

bool IsDNSLabel(std::string_view s) {
  if (s.empty() || s.size() > kMaxLabel || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    if (!LabelChar(c)) return false;
  }
  return true;
}

std::string SessionBaseURL(const std::string& configured, const std::string& eu,
                           const std::string& tenant, const std::string& env) {
  std::string url = env == kEURegion ? eu : configured;
  if (IsDNSLabel(tenant) && configured.starts_with(kHTTPS)) {
    url = configured.substr(0, kHTTPS.size()) + tenant + "." + configured.substr(kHTTPS.size());
  }
  return url;
}

}  // namespace services
