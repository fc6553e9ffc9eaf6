#include "common/tokens/jwt/signing_method.h"

#include <map>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/base/format.h"

namespace common::jwt {

namespace {

const base::Error kInvalidKey("key is invalid");
const base::Error kInvalidKeyType("key is of invalid type");
const base::Error kSignatureInvalid("signature is invalid");

base::Error OpenSSLError(std::string_view what) {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  ERR_clear_error();
  return base::Errorf("%s: %s", what, text);
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class HMACSHA256 final : public SigningMethod {
 public:
  std::string_view Alg() const override { return "HS256"; }

  base::Result<std::string> Sign(std::string_view input, const config::JWTKeyValue& key) const override {
    const auto* secret = std::get_if<std::vector<unsigned char>>(&key);
    if (secret == nullptr) return kInvalidKeyType;
    if (secret->empty()) return kInvalidKey;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()), Bytes(input), input.size(), mac,
             &length) == nullptr) {
      return OpenSSLError("HMAC");
    }
    return std::string(reinterpret_cast<const char*>(mac), length);
  }

  base::Status Verify(std::string_view input, std::string_view signature,
                      const config::JWTKeyValue& key) const override {
    auto expected = Sign(input, key);
    if (!expected.ok()) return expected.error();
    if (signature.size() != expected->size() ||
        CRYPTO_memcmp(signature.data(), expected->data(), signature.size()) != 0) {
      return kSignatureInvalid;
    }
    return std::nullopt;
  }
};

struct MDContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MDContext = std::unique_ptr<EVP_MD_CTX, MDContextFree>;

// The RSA key held in `key`, or nullptr when it holds something else.
EVP_PKEY* RSAKey(const config::JWTKeyValue& key) {
  const auto* pkey = std::get_if<std::shared_ptr<EVP_PKEY>>(&key);
  if (pkey == nullptr || *pkey == nullptr || EVP_PKEY_get_base_id(pkey->get()) != EVP_PKEY_RSA) return nullptr;
  return pkey->get();
}

class RSASHA256 final : public SigningMethod {
 public:
  std::string_view Alg() const override { return "RS256"; }

  base::Result<std::string> Sign(std::string_view input, const config::JWTKeyValue& key) const override {
    EVP_PKEY* pkey = RSAKey(key);
    if (pkey == nullptr) return kInvalidKeyType;
    MDContext ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (ctx == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, Bytes(input), input.size()) != 1) {
      return OpenSSLError("RSA sign");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, Bytes(input),
                       input.size()) != 1) {
      return OpenSSLError("RSA sign");
    }
    signature.resize(length);
    return signature;
  }

  base::Status Verify(std::string_view input, std::string_view signature,
                      const config::JWTKeyValue& key) const override {
    EVP_PKEY* pkey = RSAKey(key);
    if (pkey == nullptr) return kInvalidKeyType;
    MDContext ctx(EVP_MD_CTX_new());
    if (ctx == nullptr || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey) != 1) {
      return OpenSSLError("RSA verify");
    }
    const int ok = EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(input), input.size());
    ERR_clear_error();
    if (ok != 1) return kSignatureInvalid;
    return std::nullopt;
  }
};

}  // namespace

const SigningMethod* GetSigningMethod(std::string_view alg) {
  static const HMACSHA256 hs256;
  static const RSASHA256 rs256;
  static const std::map<std::string, const SigningMethod*, std::less<>> table = {
      {"HS256", &hs256},
      {"RS256", &rs256},
  };
  auto it = table.find(alg);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace common::jwt
