#include "internal/service/config/remote_assist.h"

#include "internal/service/config/defaults.h"
#include "internal/utility/jsonfile.h"

namespace config {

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

std::shared_ptr<RemoteAssistAPIConfig> NewRemoteAssistConfigFromConfigPath(
    const std::string& path) {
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
  // A file that cannot be read or is not an object of strings counts as absent.
  auto members = utility::ReadJSONFile(path);
  if (!members) return fallback();
  auto it = members->find(key);
  return it == members->end() ? fallback() : it->second;
}

}  // namespace config
