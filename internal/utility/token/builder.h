// The IPC token builder: signs the per-session token that the assist app presents to the local
// IPC server, under an HMAC key made at random when the builder is made and kept only in memory.
// Not changed after NewTokenBuilder returns, so GenerateJWT and Tb->Parse may run concurrently.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/tokens/jwt/random.h"
#include "common/tokens/jwt/token_build_parser.h"

namespace token {

// Issuer, audience and lifetime of every IPC token.
inline constexpr char kIssuer[] = "dedaru";
inline constexpr char kAudience[] = "rur";
inline constexpr std::chrono::seconds kLifetime{7200};
// The one key: its id, algorithm and length in bytes.
inline constexpr char kKeyID[] = "KEY-1";
inline constexpr char kAlgorithm[] = "HS256";
inline constexpr size_t kKeyBytes = 16;

struct Builder {
  // The parser that signs and verifies IPC tokens; the local IPC server calls Tb->Parse.
  std::shared_ptr<const common::jwt::TokenBuildParser> Tb;

  // A new IPC token for the remote-assist session `sessionID` (its "sub"); Build's error as it is.
  base::Result<std::string> GenerateJWT(const std::string& sessionID) const;
};

// A builder with a new random key. Fails with the random source's error when it gives no key.
// `random` and `clock` default to the system's; tests replace them.
base::Result<std::shared_ptr<Builder>> NewTokenBuilder(
    common::jwt::RandomSource random = common::jwt::CryptoRandom,
    common::jwt::Clock clock = [] { return std::chrono::system_clock::now(); });

}  // namespace token
