#include "http/trust_store.h"

namespace httpclient {

std::string TrustStoreOverride() { return {}; }

void ApplyTrustStore(CURL* easy, const std::string& ca_file) {
  if (!ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
}

}  // namespace httpclient
