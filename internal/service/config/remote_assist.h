// Settings of the remote-assist service's HTTP API, from the installer's settings file.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace config {

inline constexpr const char* kAuthTokenType = "Bearer";
inline constexpr const char* kRASessionsURL = "api/v1/rasessions/";
// Attempts per HTTP call and the pause between them.
inline constexpr unsigned kRetryCount = 5;
inline constexpr std::chrono::nanoseconds kRetryInterval = std::chrono::seconds(5);

class RemoteAssistAPIConfig {
 public:
  RemoteAssistAPIConfig(std::string auth_token_type, std::string base_url, std::string environment,
                        std::string ra_sessions_url, unsigned retry_count,
                        std::chrono::nanoseconds retry_interval);

  // Put before the session token in the "Authorization" header.
  const std::string& AuthTokenType() const { return authTokenType_; }
  // Base URL of the API; paths are appended to it directly.
  const std::string& BaseURL() const { return baseURL_; }
  // Datadog environment name of the service's log records.
  const std::string& Environment() const { return environment_; }
  // Path of the sessions resource below the base URL.
  const std::string& RASessionsURL() const { return rASessionsURL_; }
  unsigned RetryCount() const { return retryCount_; }
  std::chrono::nanoseconds RetryInterval() const { return retryInterval_; }

 private:
  std::string authTokenType_;
  std::string baseURL_;
  std::string environment_;
  std::string rASessionsURL_;
  unsigned retryCount_;
  std::chrono::nanoseconds retryInterval_;
};

// The API settings with the base URL and environment of the settings file at `path` (or their
// defaults) and the fixed token type, sessions path, retry count and interval.
std::shared_ptr<RemoteAssistAPIConfig> NewRemoteAssistConfigFromConfigPath(const std::string& path);

// The member `key` of the settings file at `path`, also when empty. The default of
// remoteAssistDefaults() when the member is missing, or the file cannot be read or is not a JSON
// object whose members are all strings; empty when there is no default either.
std::string RemoteAssistFromConfigFile(const std::string& path, const std::string& key);

}  // namespace config
