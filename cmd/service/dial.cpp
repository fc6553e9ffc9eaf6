#include "cmd/service/dial.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "common/base/format.h"
#include "platform/system_trust.h"

namespace service {

base::Result<std::shared_ptr<grpc::Channel>> connectForPlatform(const common::config::Client& client,
                                                                const Keepalive& keepalive) {
  grpc::SslCredentialsOptions options;
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(keepalive.time.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(keepalive.timeout.count()));
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // The directive stream carries nothing for hours; pings must go on without data in between.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetMaxReceiveMessageSize(kMaxDirectiveBytes);
  if (auto tls = client.TLSConfig()) {
    if (tls->root_cas) options.pem_root_certs = tls->root_cas->pem();
    if (tls->certificate) {
      options.pem_cert_chain = tls->certificate->cert_chain_pem;
      options.pem_private_key = tls->certificate->private_key_pem;
    }
    if (!tls->server_name.empty()) args.SetSslTargetNameOverride(tls->server_name);
  }
  if (options.pem_root_certs.empty()) {
    // gRPC's own default roots come from a file whose path was fixed where gRPC was built, which on
    // Windows is no path of this machine: there the machine's root store stands in for them.
    // Elsewhere this is empty and gRPC's defaults apply.
    base::Result<std::string> roots = platform::SystemRootCertificatesPem();
    if (roots.ok()) options.pem_root_certs = *roots;
  }
  auto channel = grpc::CreateCustomChannel(client.Target(), grpc::SslCredentials(options), args);
  // A usable channel starts idle and connects on first use. gRPC answers a target it cannot use
  // with a channel that is failed from the start and fails every call.
  if (channel == nullptr || channel->GetState(false) != GRPC_CHANNEL_IDLE) {
    return base::Errorf("invalid target for the device agent: %q", client.Target());
  }
  return channel;
}

}  // namespace service
