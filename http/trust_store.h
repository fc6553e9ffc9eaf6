// Where libcurl finds the trusted root certificates on this platform.
#pragma once

#include <curl/curl.h>

#include <string>

namespace httpclient {

// The PEM file of roots that replaces the platform's default store, or empty for the default.
std::string TrustStoreOverride();

// Makes `easy` trust the roots of `ca_file`, or the platform's store when it is empty.
void ApplyTrustStore(CURL* easy, const std::string& ca_file);

}  // namespace httpclient
