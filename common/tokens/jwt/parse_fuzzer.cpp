// libFuzzer entry for Parse: for any input it must give a token or exactly one of its three
// errors, never crash, hang or touch memory it does not own.
// The first input byte picks what the rest is: even, the encoded token as it arrives; odd, a
// header and a claims text (split at the first zero byte) that are encoded and signed with the
// parser's HMAC key first, so that the checks after the signature see arbitrary JSON too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "common/tokens/jwt/base64url.h"
#include "common/tokens/jwt/signing_method.h"
#include "common/tokens/jwt/token_build_parser.h"

namespace {

const std::vector<unsigned char> kSecret = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y'};

const common::jwt::TokenBuildParser& Parser() {
  static const auto parser = [] {
    using common::config::JWTKey;
    std::shared_ptr<EVP_PKEY> rsa(EVP_RSA_gen(1024), EVP_PKEY_free);
    common::config::JWT jwt{"dedaru",
                            {},
                            {std::make_shared<JWTKey>(JWTKey{"KEY-1", "HS256", kSecret, kSecret, false}),
                             std::make_shared<JWTKey>(JWTKey{"KEY-1", "RS256", rsa, rsa, false})}};
    return common::jwt::NewBuildParser(jwt);
  }();
  return *parser;
}

std::string SignedToken(std::string_view rest) {
  const size_t split = rest.find('\0');
  const std::string_view header = rest.substr(0, split);
  const std::string_view claims = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  std::string input = common::jwt::EncodeSegment(header) + "." + common::jwt::EncodeSegment(claims);
  auto signature = common::jwt::GetSigningMethod("HS256")->Sign(input, common::config::JWTKeyValue(kSecret));
  if (!signature.ok()) __builtin_trap();
  return input + "." + common::jwt::EncodeSegment(*signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string token = (data[0] & 1) ? SignedToken(rest) : std::string(rest);
  auto result = Parser().Parse(token);
  if (!result.ok()) {
    const std::string& text = result.error().message();
    if (text != "malformed token" && text != "expired token" && text != "unknown issuer") __builtin_trap();
  } else if (!result->Headers.is_object() || !result->Claims.is_object()) {
    __builtin_trap();
  }
  return 0;
}
