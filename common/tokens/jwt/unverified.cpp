#include "common/tokens/jwt/unverified.h"

#include <algorithm>
#include <optional>

#include "common/tokens/jwt/base64url.h"

namespace common::jwt {

base::Result<nlohmann::json> DecodeClaimsUnverified(std::string_view encoded) {
  if (std::count(encoded.begin(), encoded.end(), '.') != 2) {
    return base::Error("token contains an invalid number of segments");
  }
  const size_t first = encoded.find('.');
  const size_t second = encoded.find('.', first + 1);
  if (!DecodeObjectSegment(encoded.substr(0, first))) return base::Error("malformed token header");
  auto claims = DecodeObjectSegment(encoded.substr(first + 1, second - first - 1));
  if (!claims) return base::Error("malformed token claims");
  return std::move(*claims);
}

}  // namespace common::jwt
