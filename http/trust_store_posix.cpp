#include "http/trust_store.h"
#include "common/environment/environment.h"

namespace httpclient {

std::string TrustStoreOverride() {
  return environment::GetEnv("SSL_CERT_FILE").value_or("");
}

void ApplyTrustStore(CURL* easy, const std::string& ca_file) {
  // Without a file libcurl uses the bundle of the distribution it was built for.
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
}

}  // namespace httpclient
