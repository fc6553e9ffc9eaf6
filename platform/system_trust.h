// The system's own trust in TLS servers, for the places where the TLS libraries' defaults fall
// short on Windows: their root stores see only the roots already in the machine's store, while
// Windows fetches many roots on first use (automatic root update).
#pragma once

#include <string>
#include <vector>

#include "common/base/error.h"

namespace platform {

// Every certificate of the machine's trusted root store, as PEM text. On Windows the local
// machine's "ROOT" system store (with the roots Windows has fetched so far); on the simulated
// host empty, for the libraries' own defaults apply there. The error carries the system's reason.
base::Result<std::string> SystemRootCertificatesPem();

// Whether the system's verifier trusts `chain` (DER certificates: the server's own first, then the
// others it sent) for a TLS server named `server_name` (empty: no name is checked here). On
// Windows CertGetCertificateChain in a chain engine of the local machine's stores, which fetches
// a missing root where Windows may, then CertVerifyCertificateChainPolicy with the SSL policy for
// a server, and the chain's own trust status; revocation is not checked (as OpenSSL does not). Errors: "system certificate verification:
// <reason>". On the simulated host always an error.
base::Status VerifyServerChainWithSystem(const std::vector<std::string>& chain, const std::string& server_name);

}  // namespace platform
