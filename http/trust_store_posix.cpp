#include <cstdlib>

#include "http/trust_store.h"

namespace httpclient {

std::string TrustStoreOverride() {
  const char* file = std::getenv("SSL_CERT_FILE");
  return file == nullptr ? std::string() : std::string(file);
}

void ApplyTrustStore(CURL* easy, const std::string& ca_file) {
  // Without a file libcurl uses the bundle of the distribution it was built for.
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
}

}  // namespace httpclient
