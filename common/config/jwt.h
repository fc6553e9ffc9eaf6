// JWT key configuration: the issuer and the numbered signing keys that a token build-parser uses,
// read from a configuration source.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <openssl/types.h>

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

}  // namespace common::config
