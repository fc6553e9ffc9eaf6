#include "internal/service/config/config.h"

#include "common/base/format.h"
#include "common/config/source.h"
#include "internal/service/config/defaults.h"

namespace config {

void Config::UpdateFileLogger(std::shared_ptr<common::logging::Logger> logger) {
  logger_ = std::move(logger);
}

void Config::NewRemoteAssistAPI(std::string auth_token_type, std::string base_url,
                                std::string environment, std::string ra_sessions_url,
                                unsigned retry_count, std::chrono::nanoseconds retry_interval) {
  remoteAssist_ = std::make_shared<RemoteAssistAPIConfig>(
      std::move(auth_token_type), std::move(base_url), std::move(environment),
      std::move(ra_sessions_url), retry_count, retry_interval);
}

NewResult New(std::shared_ptr<common::logging::Logger> file_logger,
              const std::function<base::Result<std::string>()>& serial_query) {
  auto cfg = std::make_shared<Config>();
  auto source = common::config::NewEnvironmentSource(ServiceDefaults());
  cfg->remoteAssist_ =
      NewRemoteAssistConfigFromConfigPath(source->GetString("remoteassistconfigpath"));
  cfg->serialNo_ = BiosSerialNumber(serial_query);

  auto tls = common::config::NewClientTLSConfig(*source->Sub("client"));
  if (!tls) {
    return {cfg, base::Errorf("failed to load common TLS client configuration: %s", tls.error())};
  }
  cfg->clientTLS_ = *tls;

  auto client = common::config::NewClient(*tls, *source->Sub("cvagent"));
  if (!client) {
    return {cfg, base::Errorf("failed to load grpc client configuration: %s", client.error())};
  }
  cfg->cvAgent_ = *client;

  // The program keeps one file logger for its log file; a second one would rotate the same file
  // behind the first one's back.
  cfg->logger_ = std::move(file_logger);
  return {cfg, std::nullopt};
}

}  // namespace config
