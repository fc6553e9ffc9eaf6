// Throw-away TLS material of a simulator run: a CA and the agent's server certificate and,
// for client authentication, a second CA with one client certificate for the service.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_pki.h"

namespace cvasim {

struct TlsFiles {
  // CA that issued the server certificate: what the service must trust.
  std::string ca_cert;
  testsupport::CertKeyFiles server;
  // With client authentication: the CA of client certificates and one client certificate.
  std::string client_ca_cert;
  testsupport::CertKeyFiles client;
};

// Writes into `dir` "agent-ca.crt", "agent-ca.key", "agent.crt" and "agent.key" (a server
// certificate for `dns_names` and 127.0.0.1, ::1) and, with `client_auth`, "client-ca.crt",
// "client-ca.key", "dedaru-client.crt" and "dedaru-client.key". Throws std::runtime_error.
TlsFiles WriteTlsFiles(const std::string& dir, const std::vector<std::string>& dns_names,
                       bool client_auth);

}  // namespace cvasim
