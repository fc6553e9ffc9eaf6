// The gRPC face of the local server: the service LocalGRPC, whose unary methods run through the
// server's token check.
#pragma once

#include <memory>

#include <grpcpp/impl/service_type.h>
#include <grpcpp/support/status.h>

#include "common/base/error.h"

namespace localgrpc {

class Server;

// The service LocalGRPC answered by `server`, which must outlive it.
std::unique_ptr<grpc::Service> NewLocalGRPCService(const Server& server);

// The status that a caller sees for `err`: OK for none; else the error's gRPC code (Unknown when
// it carries none) and its text.
grpc::Status ToGrpcStatus(const base::Status& err);

}  // namespace localgrpc
