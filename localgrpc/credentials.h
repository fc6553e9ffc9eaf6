// TLS credentials of the local server from its certificate and key files.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/security/server_credentials.h>

#include "common/base/error.h"

namespace localgrpc {

// Server credentials presenting the PEM certificate in `certFile` with the PEM private key in
// `keyFile`; no client certificate is asked for. The pair is checked here, so that a missing,
// malformed or mismatched file fails now: "open <path>: <reason>", "tls: failed to find any PEM
// data in certificate input", "x509: malformed certificate", "tls: failed to find any PEM data in
// key input", "tls: failed to parse private key", "tls: private key does not match public key".
base::Result<std::shared_ptr<grpc::ServerCredentials>> LoadServerCredentials(const std::string& certFile,
                                                                             const std::string& keyFile);

}  // namespace localgrpc
