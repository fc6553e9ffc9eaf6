#include "internal/service/config/remote_assist.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/service/config/defaults.h"

namespace config {
namespace {

// The members of the file, or nullopt when it cannot be read or holds anything but a JSON object
// of strings (JSON null counts as an object without members).
std::optional<std::map<std::string, std::string>> ReadStringMembers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  std::map<std::string, std::string> members;
  if (doc.is_null()) return members;
  if (!doc.is_object()) return std::nullopt;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return std::nullopt;
    members[key] = value.get<std::string>();
  }
  return members;
}

}  // namespace

RemoteAssistAPIConfig::RemoteAssistAPIConfig(std::string auth_token_type, std::string base_url,
                                             std::string environment, std::string ra_sessions_url,
                                             unsigned retry_count,
                                             std::chrono::nanoseconds retry_interval)
    : authTokenType_(std::move(auth_token_type)),
      baseURL_(std::move(base_url)),
      environment_(std::move(environment)),
      rASessionsURL_(std::move(ra_sessions_url)),
      retryCount_(retry_count),
      retryInterval_(retry_interval) {}

std::shared_ptr<RemoteAssistAPIConfig> NewRemoteAssistConfigFromConfigPath(const std::string& path) {
  return std::make_shared<RemoteAssistAPIConfig>(
      kAuthTokenType, RemoteAssistFromConfigFile(path, "remoteAssistApiUrl"),
      RemoteAssistFromConfigFile(path, "datadogEnv"), kRASessionsURL, kRetryCount, kRetryInterval);
}

std::string RemoteAssistFromConfigFile(const std::string& path, const std::string& key) {
  auto defaults = remoteAssistDefaults();
  auto fallback = [&] {
    auto it = defaults.find(key);
    return it == defaults.end() ? std::string() : it->second;
  };
  auto members = ReadStringMembers(path);
  if (!members) return fallback();
  auto it = members->find(key);
  return it == members->end() ? fallback() : it->second;
}

}  // namespace config
