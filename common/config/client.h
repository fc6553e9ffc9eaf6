// Settings of a gRPC client: its target, TLS and call timeout.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/config/client_tls.h"
#include "common/config/source.h"

namespace common::config {

class Client {
 public:
  // The gRPC target.
  const std::string& Target() const { return target_; }
  // The addresses of "addrs", as split from the setting.
  const std::vector<std::string>& Addrs() const { return addrs_; }
  // The name expected in the server's certificate.
  const std::string& Name() const { return serverName_; }
  // The TLS settings; null: no TLS.
  std::shared_ptr<const ClientTLSConfig> TLSConfig() const { return tlsConfig_; }
  // The call timeout, when one is set.
  std::optional<std::chrono::nanoseconds> Timeout() const { return timeout_; }
  // "target" and "tls" (the TLS settings' LogFields, null without TLS).
  LogFieldMap LogFields() const;

 private:
  friend base::Result<std::shared_ptr<Client>> NewClient(
      std::shared_ptr<const ClientTLSConfig> tls, const Source& source);

  std::string target_;
  std::vector<std::string> addrs_;
  std::string serverName_;
  std::shared_ptr<const ClientTLSConfig> tlsConfig_;
  std::optional<std::chrono::nanoseconds> timeout_;
};

// Client settings from the keys "target", "addrs" (comma-separated, used when there is no
// target), "timeout" (a duration text, not negative), "insecure" and "server_name" of `source`.
// Unless insecure, the client gets a copy of `tls` whose server name is "server_name"; without
// `tls` that fails unless the environment variable CORVANE_ALLOW_INSECURE is "true" in any case.
base::Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<const ClientTLSConfig> tls,
                                                const Source& source);

}  // namespace common::config
