// Reading a token's claims without verifying it, for tokens signed by a party whose key this
// program does not hold. Nothing read this way may be trusted as proof of anything.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/base/error.h"

namespace common::jwt {

// The claims object of the compact token `encoded` ("<header>.<claims>.<signature>"), with the
// signature neither decoded nor checked. Fails with "token contains an invalid number of segments",
// "malformed token header" or "malformed token claims" (each segment must be base64url without
// padding and hold a JSON object).
base::Result<nlohmann::json> DecodeClaimsUnverified(std::string_view encoded);

}  // namespace common::jwt
