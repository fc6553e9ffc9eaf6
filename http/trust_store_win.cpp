#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "http/trust_store.h"
#include "platform/system_trust.h"

namespace httpclient {
namespace {

// The DER bytes of `cert`, or empty.
std::string Der(X509* cert) {
  int size = i2d_X509(cert, nullptr);
  if (size <= 0) return {};
  std::string der(static_cast<size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(cert, &out) != size) return {};
  return der;
}

// Whether OpenSSL's verdict is only that the chain ends in no root of the store (as opposed to an
// expired, malformed or badly signed certificate).
bool NoTrustedRoot(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

// OpenSSL's verification first, against the roots of the machine's store as it stands; where
// that finds no trusted root, the system's verifier judges the chain the server sent, as Windows
// itself would (fetching a root that it has not stored yet).
int VerifyWithSystemFallback(X509_STORE_CTX* store, void*) {
  if (X509_verify_cert(store) == 1) return 1;
  if (!NoTrustedRoot(X509_STORE_CTX_get_error(store))) return 0;

  std::vector<std::string> chain{Der(X509_STORE_CTX_get0_cert(store))};
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      X509* cert = sk_X509_value(sent, i);
      if (X509_cmp(cert, X509_STORE_CTX_get0_cert(store)) != 0) chain.push_back(Der(cert));
    }
  }
  // The host name that libcurl sent (none for an address); libcurl checks the name itself too.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const char* name = ssl == nullptr ? nullptr : SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (platform::VerifyServerChainWithSystem(chain, name == nullptr ? "" : name)) return 0;
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode InstallSystemFallback(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), VerifyWithSystemFallback, nullptr);
  return CURLE_OK;
}

}  // namespace

std::string TrustStoreOverride() { return {}; }

void ApplyTrustStore(CURL* easy, const std::string& ca_file) {
  if (!ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    return;
  }
  // Only the machine's store: no CA file or folder that libcurl may have been built to look for
  // (a POSIX path is a drive-relative one here, where any user could put roots of their own).
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallSystemFallback);
}

}  // namespace httpclient
