// Where libcurl finds the trusted root certificates on this platform.
#pragma once

#include <curl/curl.h>

#include <string>

namespace httpclient {

// The PEM file of roots that replaces the platform's default store, or empty for the default.
std::string TrustStoreOverride();

// Makes `easy` trust the roots of `ca_file`, or the platform's store when it is empty. On Windows
// the platform's store is the machine's root store as libcurl reads it, and a chain that ends in
// none of its roots is put to the system's verifier (platform::VerifyServerChainWithSystem), which
// may fetch the root that Windows has not stored yet.
void ApplyTrustStore(CURL* easy, const std::string& ca_file);

}  // namespace httpclient
