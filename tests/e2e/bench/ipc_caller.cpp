/*
 * Calls GetLaunchToken on the service's local gRPC server over TLS and returns the status as plain
 * data. The certificate is read once at construction, so the service must have written it by then,
 * and channels made later keep trusting that copy. Failed calls come back as a code and message,
 * without an exception.
 */
#include "tests/e2e/bench/ipc_caller.h"

#include <atomic>
#include <stdexcept>

#include "corvane/remote_assist_agent/session_info.grpc.pb.h"
#include "localgrpc/grpc_certs.h"
#include "tests/e2e/bench/process.h"

namespace e2e {

IpcCaller::IpcCaller(const Host& host)
    : certificate_(ReadFile(host.Windows(std::string(R"(C:\ProgramData\)") + localgrpc::kCertFolderName + "\\" +
                                         localgrpc::kCertFileName))) {
  if (certificate_.empty()) throw std::runtime_error("cannot read the local server's certificate");
}

std::shared_ptr<grpc::Channel> IpcCaller::NewChannel() const {
  // Shared by all callers in the process, so two IpcCaller objects do not produce equal channel
  // arguments either.
  static std::atomic<int> channels{0};
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = certificate_;
  grpc::ChannelArguments args;
  // Channels with equal arguments would share one connection.
  args.SetInt("dedaru.e2e.channel", ++channels);
  // Keeps the channel's connections out of gRPC's global pool, where channels can share them.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("localhost:52025", grpc::SslCredentials(tls), args);
}

IpcAnswer IpcCaller::GetLaunchToken(const std::shared_ptr<grpc::Channel>& channel,
                                    const std::vector<std::pair<std::string, std::string>>& metadata,
                                    std::chrono::milliseconds limit) {
  grpc::ClientContext ctx;
  // AddMetadata adds and does not replace, so a repeated key is sent as often as it is listed.
  for (const auto& [key, value] : metadata) ctx.AddMetadata(key, value);
  // The deadline is a point in time that also covers connecting; past it the code is
  // DEADLINE_EXCEEDED.
  ctx.set_deadline(std::chrono::system_clock::now() + limit);
  corvane::remote_assist_agent::UserLaunchToken reply;
  grpc::Status status =
      corvane::remote_assist_agent::LocalGRPC::NewStub(channel)->GetLaunchToken(&ctx, google::protobuf::Empty(), &reply);
  return {status.error_code(), status.error_message(), status.ok() ? reply.token() : ""};
}

}  // namespace e2e
