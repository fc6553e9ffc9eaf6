/*
 * Adapts incoming gRPC calls to the handlers of Server. A unary call has its metadata copied into
 * an IncomingContext and goes through authInterceptor together with its own method path; the
 * handler runs only if the interceptor calls the closure it was given. Whatever base::Status comes
 * out, from the check or the handler, becomes the caller's grpc::Status.
 */
#include "localgrpc/grpc_service.h"

#include <grpcpp/server_context.h>

#include "corvane/remote_assist_agent/session_info.grpc.pb.h"
#include "localgrpc/server.h"

namespace localgrpc {

namespace {

using corvane::remote_assist_agent::LocalGRPC;
using corvane::remote_assist_agent::SessionStart;
using corvane::remote_assist_agent::UserLaunchToken;
using google::protobuf::Empty;

IncomingContext ContextOf(const grpc::ServerContext& ctx) {
  IncomingContext incoming;
  const auto& received = ctx.client_metadata();
  // Leaves `metadata` unset, which the interceptor refuses as missing metadata, a different answer
  // from a missing token.
  if (received.empty()) return incoming;
  incoming.metadata.emplace();
  for (const auto& [key, value] : received) {
    // A grpc::string_ref need not end in a null character, so both are copied by length.
    incoming.metadata->emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return incoming;
}

class Service final : public LocalGRPC::Service {
 public:
  explicit Service(const Server& server) : server_(server) {}

  grpc::Status SendSas(grpc::ServerContext* ctx, const Empty*, Empty*) override {
    return ToGrpcStatus(
        server_.authInterceptor(ContextOf(*ctx), {kSendSasPath}, [this] { return server_.SendSas(); }));
  }

  grpc::Status GetLaunchToken(grpc::ServerContext* ctx, const Empty*, UserLaunchToken* reply) override {
    return ToGrpcStatus(server_.authInterceptor(ContextOf(*ctx), {kGetLaunchTokenPath}, [&]() -> base::Status {
      auto token = server_.GetLaunchToken();
      // On an error `reply` stays untouched.
      if (!token.ok()) return token.error();
      *reply = std::move(*token);
      return std::nullopt;
    }));
  }

  // A streaming method: not token-checked, as the check covers unary calls only.
  grpc::Status Register(grpc::ServerContext*, const Empty*, grpc::ServerWriter<SessionStart>*) override {
    return ToGrpcStatus(server_.Register());
  }

 private:
  const Server& server_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewLocalGRPCService(const Server& server) { return std::make_unique<Service>(server); }

grpc::Status ToGrpcStatus(const base::Status& err) {
  if (!err) return grpc::Status::OK;
  // The timeout error of GetLaunchToken carries no code and so arrives as UNKNOWN; Register's
  // arrives as UNIMPLEMENTED.
  auto code = static_cast<grpc::StatusCode>(err->FindCode().value_or(grpc::StatusCode::UNKNOWN));
  return grpc::Status(code, err->message());
}

}  // namespace localgrpc
