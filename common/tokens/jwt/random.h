// Random sources for key material and token ids, and the random (version 4) UUID.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "common/base/error.h"

namespace common::jwt {

// Fills `out` with random bytes, or fails.
using RandomSource = std::function<base::Status(std::span<unsigned char> out)>;

// The system's cryptographic random source.
base::Status CryptoRandom(std::span<unsigned char> out);

// A random version 4 UUID in its 36-character lower-case text form (RFC 4122), or the random
// source's error.
base::Result<std::string> NewRandomUUID(const RandomSource& random);

}  // namespace common::jwt
