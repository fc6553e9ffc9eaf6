/*
 * Holds one blocking conversation with the local gRPC server over TLS. The certificate file is
 * read first and becomes the channel's only root, then GetLaunchToken is repeated until it yields
 * a token or an error that ends the conversation. Only a token leads on to the optional SendSas,
 * which is tried once.
 */
#include "tools/rur-sim/ipc_client.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "corvane/remote_assist_agent/session_info.grpc.pb.h"

namespace rursim {

namespace {

using corvane::remote_assist_agent::LocalGRPC;

// Longest wait for one answer: the server itself waits up to 5 seconds for the launch token.
constexpr std::chrono::seconds kCallDeadline{30};
// Pause before trying an unreachable server again.
constexpr std::chrono::seconds kUnreachablePause{1};

// Compared with the server's error message as a whole, so any change of wording there turns the
// retry into a final failure.
constexpr const char* kNoTokenYet = "unable to get valid launchToken";

// Makes a new context for each attempt, since gRPC does not allow one to be reused; the deadline
// therefore also starts afresh.
std::unique_ptr<grpc::ClientContext> CallContext(const std::string& ipc_token) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->AddMetadata("jwt", ipc_token);
  ctx->set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  return ctx;
}

std::string Describe(const grpc::Status& status) {
  return "status " + std::to_string(status.error_code()) + ": " + status.error_message();
}

}  // namespace

void TalkToService(const ClientOptions& options, Events& events) {
  std::ifstream in(options.cert_file, std::ios::binary);
  std::stringstream cert;
  cert << in.rdbuf();
  // A file that cannot be opened fails the first test; an empty one opens well and is caught only
  // by the second.
  if (!in || cert.str().empty()) {
    events.Line("cannot read the server certificate " + options.cert_file);
    return;
  }
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = cert.str();
  auto stub = LocalGRPC::NewStub(grpc::CreateChannel(options.target, grpc::SslCredentials(tls)));
  events.Line("calling GetLaunchToken at " + options.target);

  bool unreachable_reported = false;
  while (true) {
    corvane::remote_assist_agent::UserLaunchToken reply;
    // The temporary context lives until the end of this full statement, so it outlasts the
    // blocking call.
    grpc::Status status = stub->GetLaunchToken(CallContext(options.ipc_token).get(), google::protobuf::Empty(), &reply);
    if (status.ok()) {
      events.Line("launch token: " + reply.token());
      break;
    }
    if (status.error_code() == grpc::StatusCode::UNKNOWN && status.error_message() == kNoTokenYet) {
      events.Line("GetLaunchToken: " + Describe(status) + "; asking again");
      // No pause is needed, as the server has already spent its own wait on the token.
      continue;
    }
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE) {
      // Reported once per run: the flag is not cleared, so a later outage is retried silently.
      if (!unreachable_reported) events.Line("GetLaunchToken: " + Describe(status) + "; trying again every second");
      unreachable_reported = true;
      std::this_thread::sleep_for(kUnreachablePause);
      continue;
    }
    events.Line("GetLaunchToken failed: " + Describe(status));
    return;
  }

  if (!options.send_sas) return;
  google::protobuf::Empty reply;
  grpc::Status status = stub->SendSas(CallContext(options.ipc_token).get(), google::protobuf::Empty(), &reply);
  events.Line(status.ok() ? "SendSas: done" : "SendSas failed: " + Describe(status));
}

}  // namespace rursim
