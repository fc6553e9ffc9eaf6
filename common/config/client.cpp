#include "common/config/client.h"

#include "common/base/ascii.h"
#include "common/base/format.h"
#include "common/config/duration.h"
#include "common/grpc/resolver/static/ipv4.h"
#include "common/environment/environment.h"

namespace common::config {
namespace {

bool InsecureAllowedByEnvironment() {
  return base::AsciiLower(environment::GetEnv("CORVANE_ALLOW_INSECURE").value_or("")) == "true";
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

}  // namespace

LogFieldMap Client::LogFields() const {
  auto tls = common::config::LogFields(tlsConfig_.get());
  return {{"target", target_}, {"tls", tls ? nlohmann::json(*tls) : nlohmann::json(nullptr)}};
}

base::Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<const ClientTLSConfig> tls,
                                                const Source& source) {
  auto client = std::make_shared<Client>();
  client->target_ = source.GetString("target");
  if (std::string addrs = source.GetString("addrs"); !addrs.empty()) {
    client->addrs_ = SplitAtCommas(addrs);
  }
  if (client->target_.empty()) {
    if (client->addrs_.empty()) {
      return base::Errorf("configuration error: %s or %s is required", "target", "addrs");
    }
    client->target_ = staticresolver::IPV4(client->addrs_);
  }

  if (std::string text = source.GetString("timeout"); !text.empty()) {
    auto timeout = ParseDuration(text);
    if (!timeout) {
      return base::Errorf("configuration error: %s is a bad value for %s: %v", text, "timeout",
                          timeout.error());
    }
    if (*timeout < std::chrono::nanoseconds::zero()) {
      return base::Errorf("configuration error: %s must be a positive value for %s", text,
                          "timeout");
    }
    client->timeout_ = *timeout;
  }

  if (!source.GetBool("insecure")) {
    if (tls) {
      auto copy = Clone(tls.get());
      client->serverName_ = source.GetString("server_name");
      copy->server_name = client->serverName_;
      client->tlsConfig_ = std::move(copy);
    } else if (!InsecureAllowedByEnvironment()) {
      return base::Errorf(
          "configuration error: missing TLS for target; please configure or set source's %s key "
          "to true",
          "insecure");
    }
  }
  return client;
}

}  // namespace common::config
