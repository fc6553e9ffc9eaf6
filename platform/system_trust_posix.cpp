/*
 * Gives fixed answers: an empty root list as a success, and an error for every chain.
 */
#include "platform/system_trust.h"

namespace platform {

base::Result<std::string> SystemRootCertificatesPem() { return std::string(); }

base::Status VerifyServerChainWithSystem(const std::vector<std::string>&, const std::string&) {
  return base::Error("system certificate verification: not available on the simulated host");
}

}  // namespace platform
