// JWT key configuration: the issuer and the numbered signing keys that a token build-parser uses,
// read from a configuration source.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <openssl/types.h>

#include "common/base/error.h"
#include "common/config/source.h"

namespace common::config {

// Key material of one key: none yet, the raw bytes of an HMAC key, or an RSA key (the private
// key signs, its public key verifies).
using JWTKeyValue = std::variant<std::monostate, std::vector<unsigned char>, std::shared_ptr<EVP_PKEY>>;

struct JWTKey {
  std::string id;         // the key id ("kid")
  std::string algorithm;  // such as "HS256"
  JWTKeyValue signKey;
  JWTKeyValue verifyKey;
  bool deprecated = false;  // still verifies, never signs
};

struct JWT {
  std::string issuer;
  std::vector<std::string> unverifiedIssuers;
  std::vector<std::shared_ptr<JWTKey>> keys;  // in key-number order
};

// Reads "issuer", "unverified_issuers", "key_count" and the sections "keys" → "1".."key_count"
// (each with "id", "alg", "deprecated" and, for "HS…" algorithms, "hmac_key" in hexadecimal, for
// "RS…" algorithms "private_key": base 64 of a PEM block holding a PKCS#1 RSA private key).
// Fails with a "key configuration error: …" text (or "issuer required") at the first fault.
base::Result<std::shared_ptr<JWT>> NewJWT(const Source& source);

// Reads key number `i`'s "hmac_key" from `keySource` and makes its bytes both the sign and the
// verify key of `key`.
base::Status processHMACKey(int64_t i, JWTKey& key, const Source& keySource);

// Reads key number `i`'s "private_key" from `keySource`: the private key signs, its public key
// verifies.
base::Status processRSAKey(int64_t i, JWTKey& key, const Source& keySource);

// The bytes of a hexadecimal text, or an error in the hex decoder's words ("encoding/hex: odd
// length hex string", "encoding/hex: invalid byte: U+0067 'g'").
base::Result<std::vector<unsigned char>> DecodeHex(std::string_view text);

}  // namespace common::config
