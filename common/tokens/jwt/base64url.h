// The base64url encoding of JWS segments (RFC 7515): URL-safe alphabet, no padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common::jwt {

// `data` encoded with the URL-safe alphabet, without "=" padding.
std::string EncodeSegment(std::string_view data);

// The bytes of `segment`, or nothing when it holds a character outside the URL-safe alphabet
// (padding included) or has a length no encoding produces.
std::optional<std::string> DecodeSegment(std::string_view segment);

// The JSON object that `segment` encodes, or nothing when it is no valid encoding of one.
std::optional<nlohmann::json> DecodeObjectSegment(std::string_view segment);

}  // namespace common::jwt
