// The local server's TLS material: its RSA key, its self-signed certificate, and the two PEM files
// that hold them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "common/base/error.h"
#include "common/tokens/jwt/random.h"

namespace localgrpc {

using PrivateKey = std::shared_ptr<EVP_PKEY>;

// The key: RSA, 4096 bits, two primes, public exponent 65537.
inline constexpr int kKeyBits = 4096;
inline constexpr unsigned kPublicExponent = 65537;

// Serial numbers are random below 2^128: this many random bytes.
inline constexpr size_t kSerialBytes = 16;

// A new RSA key of `bits` bits (kKeyBits in production) from OpenSSL's generator, which the
// system's random source seeds. Fails with OpenSSL's error text.
base::Result<PrivateKey> generatePrivateKey(int bits = kKeyBits);

// Writes `key` as one "RSA PRIVATE KEY" PEM block (its PKCS#1 DER) to `path`, a new file that only
// its owner may read (platform::FileAccess::kOwnerOnly). Fails with the file's or the encoder's
// error.
base::Status savePrivateKeyPemFile(const PrivateKey& key, const std::string& path);

// The DER encoding of a self-signed X.509 v3 certificate for `key`: a random serial below 2^128
// (from `random`), subject and issuer C=US, O=Corvane, valid from now for `validity`, key usage
// (critical) digital signature, key encipherment and certificate signing, extended key usage server
// authentication, basic constraints (critical) CA without path length, the entries of `hosts` as
// IP address or DNS subject alternative names, subject key identifier SHA-1 of the public key's bit
// string, no authority key identifier, signed with SHA-256 and RSA. Errors: "failed to generate
// serial number: <e>", "failed to create certificate: <e>".
base::Result<std::vector<unsigned char>> generateSelfSignedCert(
    const PrivateKey& key, const std::vector<std::string>& hosts, std::chrono::hours validity,
    const common::jwt::RandomSource& random = common::jwt::CryptoRandom);

// Writes `der` as one "CERTIFICATE" PEM block to `path`, a new file that everyone may read
// (platform::FileAccess::kReadableByAll). Fails with the file's error.
base::Status saveCertPemFile(const std::vector<unsigned char>& der, const std::string& path);

}  // namespace localgrpc
