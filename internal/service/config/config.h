// The service's settings: the device agent's gRPC client settings and TLS, the remote-assist
// API settings, the BIOS serial number and the file logger.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/config/client.h"
#include "common/config/client_tls.h"
#include "common/log/logger.h"
#include "internal/service/config/bios_serial.h"
#include "internal/service/config/remote_assist.h"

namespace config {

class Config;

// What New gives: the configuration, filled as far as loading got, and the error that stopped it.
struct NewResult {
  std::shared_ptr<Config> config;
  base::Status error;
};

// Loads the settings from ServiceDefaults() under environment overrides: the remote-assist
// settings file, the BIOS serial number (from `serial_query`), the TLS settings of section
// "client" ("failed to load common TLS client configuration: <cause>") and the client settings of
// section "cvagent" ("failed to load grpc client configuration: <cause>"). The program's one
// file logger, made at start, becomes the configuration's logger; on error the logger is null.
NewResult New(std::shared_ptr<common::logging::Logger> file_logger,
              const std::function<base::Result<std::string>()>& serial_query = QueryBiosSerial);

class Config {
 public:
  // The file logger; null when New failed.
  std::shared_ptr<common::logging::Logger> Logger() const { return logger_; }
  // Client settings of the link to the device agent.
  std::shared_ptr<const common::config::Client> CvAgent() const { return cvAgent_; }
  std::shared_ptr<const RemoteAssistAPIConfig> RemoteAssist() const { return remoteAssist_; }
  // The BIOS serial number, or empty.
  const std::string& SerialNo() const { return serialNo_; }

  // Replaces the file logger.
  void UpdateFileLogger(std::shared_ptr<common::logging::Logger> logger);
  // Replaces the remote-assist settings with these six values.
  void NewRemoteAssistAPI(std::string auth_token_type, std::string base_url,
                          std::string environment, std::string ra_sessions_url,
                          unsigned retry_count, std::chrono::nanoseconds retry_interval);

 private:
  friend NewResult New(std::shared_ptr<common::logging::Logger> file_logger,
                       const std::function<base::Result<std::string>()>& serial_query);

  std::shared_ptr<const common::config::ClientTLSConfig> clientTLS_;
  std::shared_ptr<const common::config::Client> cvAgent_;
  std::shared_ptr<common::logging::Logger> logger_;
  std::shared_ptr<const RemoteAssistAPIConfig> remoteAssist_;
  std::string serialNo_;
};

}  // namespace config
