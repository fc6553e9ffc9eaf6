// The signing-method table: "HS256" (HMAC with SHA-256) and "RS256" (RSA PKCS#1 v1.5 with
// SHA-256), on OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/config/jwt.h"

namespace common::jwt {

class SigningMethod {
 public:
  virtual ~SigningMethod() = default;
  // The algorithm name written in the "alg" header.
  virtual std::string_view Alg() const = 0;
  // The raw signature of `input` under `key`; fails when the key is not of this method's kind.
  virtual base::Result<std::string> Sign(std::string_view input, const config::JWTKeyValue& key) const = 0;
  // Empty when `signature` is a valid signature of `input` under `key`.
  virtual base::Status Verify(std::string_view input, std::string_view signature,
                              const config::JWTKeyValue& key) const = 0;
};

// The method filed under `alg`, or nullptr.
const SigningMethod* GetSigningMethod(std::string_view alg);

}  // namespace common::jwt
