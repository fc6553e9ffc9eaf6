#include <grpcpp/support/status_code_enum.h>

#include "common/base/format.h"
#include "common/tokens/jwt/token_build_parser.h"
#include "internal/ddlogger/logger.h"
#include "internal/utility/token/builder.h"
#include "localgrpc/server.h"

namespace localgrpc {

namespace {

// The parser accepts any token this process signed that has not expired, also one of an earlier
// session. A token admits calls only when it was issued to the assist app (audience "rur") of the
// session that is active now (subject = its session id).
base::Status CheckIssuedForActiveSession(const nlohmann::json& claims, const SessionReader& session) {
  auto audience = claims.find("aud");
  if (audience == claims.end() || !audience->is_string() || audience->get<std::string>() != token::kAudience) {
    return base::Error("token not issued to the assist app");
  }
  std::optional<std::string> active = session.ActiveSessionId();
  if (!active.has_value()) return base::Error("no active session");
  auto subject = claims.find("sub");
  if (subject == claims.end() || !subject->is_string() || subject->get<std::string>() != *active) {
    return base::Error("token of another session");
  }
  return std::nullopt;
}

}  // namespace

base::Status Server::authInterceptor(const IncomingContext& ctx, const UnaryServerInfo& info,
                                     const UnaryHandler& handler) const {
  const ddlogger::Fields path{{"rpc.path", info.FullMethod}};
  if (!ctx.metadata.has_value()) {
    logger_->WithFields(path).Error("unable to get Metadata from GRPC Request", base::Error("metadata not present"));
    return base::Error("Unable to get Metadata from GRPC request").WithCode(grpc::StatusCode::UNAUTHENTICATED);
  }
  auto [first, last] = ctx.metadata->equal_range(kTokenMetadataKey);
  if (first == last || std::next(first) != last) {
    logger_->WithFields(path).Error("unable to get JWT tokens from GRPC Request metadata",
                                    base::Error("metadata not present"));
    return base::Error("JWT Token doesn't exist").WithCode(grpc::StatusCode::UNAUTHENTICATED);
  }

  auto parsed = tokenBuilder_->Tb->Parse(first->second);
  base::Status refused = parsed.ok() ? CheckIssuedForActiveSession(parsed->Claims, *session_) : parsed.error();
  if (refused) {
    logger_->WithFields(path).Error("Invalid JWT Token", *refused);
    return base::Errorf("error parsing JWT Token : %w", *refused);
  }

  logger_->WithFields(path).Info("local grpc request successful");
  return handler();
}

}  // namespace localgrpc
