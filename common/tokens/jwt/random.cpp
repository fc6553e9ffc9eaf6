#include "common/tokens/jwt/random.h"

#include <array>
#include <climits>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "common/base/format.h"

namespace common::jwt {

base::Status CryptoRandom(std::span<unsigned char> out) {
  if (out.size() > INT_MAX) return base::Error("random source: request too large");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return std::nullopt;
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return base::Errorf("random source: %s", text);
}

base::Result<std::string> NewRandomUUID(const RandomSource& random) {
  std::array<unsigned char, 16> b;
  if (auto err = random(b)) return *err;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0F];
  }
  return text;
}

}  // namespace common::jwt
