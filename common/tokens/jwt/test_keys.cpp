#include "common/tokens/jwt/test_keys.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace common::jwt::testing {

std::shared_ptr<EVP_PKEY> NewRSAKey() { return std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(2048), EVP_PKEY_free); }

std::vector<unsigned char> PublicDER(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::shared_ptr<EVP_PKEY> PublicHalf(EVP_PKEY* key) {
  const std::vector<unsigned char> der = PublicDER(key);
  const unsigned char* p = der.data();
  return std::shared_ptr<EVP_PKEY>(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

}  // namespace common::jwt::testing
