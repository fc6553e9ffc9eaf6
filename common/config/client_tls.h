// TLS settings of a gRPC client: the trusted roots, an optional client certificate and the name
// expected in the server's certificate. The TLS stack draws its randomness from OpenSSL's
// cryptographic generator and always verifies the server; neither is a setting here.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "common/config/source.h"

namespace common::config {

// Fields of a log record.
using LogFieldMap = std::map<std::string, nlohmann::json>;

// How a TLS server asks for client certificates.
enum class ClientAuthType {
  kNoClientCert = 0,
  kRequestClientCert = 1,
  kRequireAnyClientCert = 2,
  kVerifyClientCertIfGiven = 3,
  kRequireAndVerifyClientCert = 4,
};

// "none", "request", "require_any", "verify", "require_and_verify"; "unknown" for other values.
std::string ClientAuthName(ClientAuthType type);

// Trusted certificates, kept as PEM text.
class CertPool {
 public:
  // Adds the certificate of every PEM "CERTIFICATE" block of `pem` that parses; true when at
  // least one was added.
  bool AppendCertsFromPEM(std::string_view pem);
  // The certificates added, PEM encoded, one after the other.
  const std::string& pem() const { return pem_; }
  size_t size() const { return count_; }

 private:
  std::string pem_;
  size_t count_ = 0;
};

// A certificate chain and its private key, PEM encoded.
struct KeyPair {
  std::string cert_chain_pem;
  std::string private_key_pem;
};

// The certificates of `cert_file` and the private key of `key_file`, which must belong to the
// first certificate.
base::Result<KeyPair> LoadX509KeyPair(const std::string& cert_file, const std::string& key_file);

struct ClientTLSConfig {
  // Name expected in the server's certificate; empty: the host of the target.
  std::string server_name;
  // Trusted roots; null: the system's roots.
  std::shared_ptr<const CertPool> root_cas;
  // The client certificate presented to the server; null: none.
  std::shared_ptr<const KeyPair> certificate;
  // Server-side settings, only logged: the CAs of client certificates and the mode of asking.
  std::shared_ptr<const CertPool> client_cas;
  ClientAuthType client_auth = ClientAuthType::kNoClientCert;
};

// A copy of `config` that shares its pools and key pair; null for null.
std::shared_ptr<ClientTLSConfig> Clone(const ClientTLSConfig* config);

// Log fields of `config`, none for null: "server_name" (when not empty), "certs" = "present"
// (with a client certificate), "ca" = "present" (with roots) and, with client CAs,
// "client_ca" = "present" and "client_auth" = ClientAuthName.
std::optional<LogFieldMap> LogFields(const ClientTLSConfig* config);

// Settings from the keys "cacert" (CA file), "cert" and "key" (client certificate and key files)
// and "server_name" of `source`. Errors: "could not load cert/key pair: <cause>",
// "could not load cert/key pair: key specified without cert" (or cert without key),
// "could not load ca: <cause>", "could not load ca: failed to append".
base::Result<std::shared_ptr<ClientTLSConfig>> NewClientTLSConfig(const Source& source);

}  // namespace common::config
