// RSA keys for tests, made fresh by OpenSSL.
#pragma once

#include <memory>
#include <vector>

#include <openssl/types.h>

namespace common::jwt::testing {

// A new 2048-bit RSA private key.
std::shared_ptr<EVP_PKEY> NewRSAKey();

// The public half of `key` alone.
std::shared_ptr<EVP_PKEY> PublicHalf(EVP_PKEY* key);

// The DER encoding of the public half of `key` (SubjectPublicKeyInfo).
std::vector<unsigned char> PublicDER(EVP_PKEY* key);

}  // namespace common::jwt::testing
