#include "common/config/jwt.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/base/format.h"

namespace common::config {

namespace {

// "encoding/hex: invalid byte: " and the byte as its code point, "U+0067 'g'", without the
// quoted character when that is not printable.
std::string InvalidByteText(unsigned char c) {
  char code[8];
  std::snprintf(code, sizeof(code), "U+%04X", c);
  std::string text = std::string("encoding/hex: invalid byte: ") + code;
  const bool printable = (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c != 0xAD);
  if (!printable) return text;
  text += " '";
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else {  // the Latin-1 character in UTF-8
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text + "'";
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

base::Result<std::vector<unsigned char>> DecodeHex(std::string_view text) {
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  size_t i = 1;
  for (; i < text.size(); i += 2) {
    const int high = HexValue(static_cast<unsigned char>(text[i - 1]));
    if (high < 0) return base::Error(InvalidByteText(static_cast<unsigned char>(text[i - 1])));
    const int low = HexValue(static_cast<unsigned char>(text[i]));
    if (low < 0) return base::Error(InvalidByteText(static_cast<unsigned char>(text[i])));
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  if (text.size() % 2 == 1) {
    if (HexValue(static_cast<unsigned char>(text[i - 1])) < 0) {
      return base::Error(InvalidByteText(static_cast<unsigned char>(text[i - 1])));
    }
    return base::Error("encoding/hex: odd length hex string");
  }
  return bytes;
}

namespace {

std::string OpenSSLErrorText() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  ERR_clear_error();
  return text;
}

// The bytes of a standard base 64 text (padding required, line breaks allowed).
base::Result<std::string> DecodeBase64(std::string_view text) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  if (ctx == nullptr || text.size() > static_cast<size_t>(INT_MAX)) return base::Error("illegal base64 data");
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int written = 0;
  int final = 0;
  EVP_DecodeInit(ctx.get());
  if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &final) != 1) {
    return base::Error("illegal base64 data");
  }
  out.resize(static_cast<size_t>(written + final));
  return out;
}

using PKey = std::shared_ptr<EVP_PKEY>;

// The RSA private key of the first PEM block, which holds a PKCS#1 RSAPrivateKey.
base::Result<PKey> ParseRSAPrivateKeyPEM(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  if (bio == nullptr || PEM_read_bio(bio.get(), &name, &header, &der, &length) != 1) {
    ERR_clear_error();
    return base::Error("no PEM block found");
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  const unsigned char* p = der;
  PKey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length), EVP_PKEY_free);
  OPENSSL_free(der);
  if (key == nullptr) return base::Error(OpenSSLErrorText());
  return key;
}

// A key holding only the public half of `key`.
base::Result<PKey> PublicHalf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return base::Error(OpenSSLErrorText());
  const unsigned char* p = der;
  PKey pub(d2i_PUBKEY(nullptr, &p, length), EVP_PKEY_free);
  OPENSSL_free(der);
  if (pub == nullptr) return base::Error(OpenSSLErrorText());
  return pub;
}

}  // namespace

base::Status processHMACKey(int64_t i, JWTKey& key, const Source& keySource) {
  const std::string text = keySource.GetString("hmac_key");
  if (text.empty()) return base::Errorf("key configuration error: %s required for key %d", "hmac_key", i);
  auto bytes = DecodeHex(text);
  if (!bytes.ok()) {
    return base::Errorf("key configuration error: %s invalid for key %d: %s", "hmac_key", i, bytes.error().message());
  }
  key.signKey = *bytes;
  key.verifyKey = std::move(*bytes);
  return std::nullopt;
}

base::Status processRSAKey(int64_t i, JWTKey& key, const Source& keySource) {
  const std::string text = keySource.GetString("private_key");
  if (text.empty()) return base::Errorf("key configuration error: %s required for key %d", "private_key", i);
  auto invalid = [&](const base::Error& cause) {
    return base::Errorf("key configuration error: %s invalid for key %d: %s", "private_key", i, cause.message());
  };
  auto pem = DecodeBase64(text);
  if (!pem.ok()) return invalid(pem.error());
  auto priv = ParseRSAPrivateKeyPEM(*pem);
  if (!priv.ok()) return invalid(priv.error());
  auto pub = PublicHalf(priv->get());
  if (!pub.ok()) return invalid(pub.error());
  key.signKey = std::move(*priv);
  key.verifyKey = std::move(*pub);
  return std::nullopt;
}

base::Result<std::shared_ptr<JWT>> NewJWT(const Source& source) {
  auto jwt = std::make_shared<JWT>();
  jwt->issuer = source.GetString("issuer");
  if (jwt->issuer.empty()) return base::Errorf("%s required", "issuer");
  jwt->unverifiedIssuers = source.GetStringSlice("unverified_issuers");

  const int64_t count = source.GetInt("key_count");
  if (count <= 0) return base::Errorf("key configuration error: %s must be greater than 0", "key_count");

  const auto keys = source.Sub("keys");
  for (int64_t i = 1; i <= count; ++i) {
    const auto keySource = keys->Sub(std::to_string(i));
    auto key = std::make_shared<JWTKey>();
    key->id = keySource->GetString("id");
    if (key->id.empty()) return base::Errorf("key configuration error: %s required for key %d", "id", i);
    key->algorithm = keySource->GetString("alg");
    if (key->algorithm.empty()) return base::Errorf("key configuration error: %s required for key %d", "alg", i);
    if (key->algorithm.size() < 5) return base::Errorf("key configuration error: invalid algorithm: %s", key->algorithm);
    key->deprecated = keySource->GetBool("deprecated");

    base::Status err;
    if (key->algorithm.starts_with("HS")) {
      err = processHMACKey(i, *key, *keySource);
    } else if (key->algorithm.starts_with("RS")) {
      err = processRSAKey(i, *key, *keySource);
    } else {
      err = base::Errorf("key configuration error: unsupported algorithm for key %d: %s", i, key->algorithm);
    }
    if (err) return *err;
    jwt->keys.push_back(std::move(key));
  }
  return jwt;
}

}  // namespace common::config
