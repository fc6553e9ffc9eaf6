// Test support for the local server: a simulated host with the TLS material already in place
// (made once per test program, with a small key), and a TLS client of the service LocalGRPC.
#pragma once

#include <grpcpp/grpcpp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/config/testenv.h"
#include "corvane/remote_assist_agent/session_info.grpc.pb.h"
#include "internal/service/config/test_dir.h"
#include "localgrpc/grpc_certs.h"

namespace localgrpc::testing {

// The simulated host of the whole test program.
struct Host {
  std::string sysroot;     // DEDARU_SYSROOT
  std::string config_dir;  // the folder of the key file
  std::string cert_file;
  std::string key_file;
  std::string cert_pem;
};

// Sets DEDARU_SYSROOT and ALLUSERSPROFILE ("C:\ProgramData") for the process and makes the key
// and certificate files, once, so that every server of the program reuses them.
inline const Host& SimulatedHost() {
  static const Host host = [] {
    static config::TestDir root;
    common::config::SetEnvVar("DEDARU_SYSROOT", root.path().string());
    common::config::SetEnvVar("ALLUSERSPROFILE", R"(C:\ProgramData)");
    Host made;
    made.sysroot = root.path().string();
    made.config_dir = root.Path("C/Program Files/Corvane Darera Vidodu/Plugins/Contrib");
    auto files = getTLSFiles(made.config_dir, getCertFileDirPath(), [] { return generatePrivateKey(2048); });
    if (!files.ok()) throw std::runtime_error(files.error().message());
    made.cert_file = files->cert_path;
    made.key_file = files->key_path;
    std::ifstream in(made.cert_file);
    std::stringstream pem;
    pem << in.rdbuf();
    made.cert_pem = pem.str();
    return made;
  }();
  return host;
}

// A channel to `target` that trusts only the certificate `cert_pem` and has a connection of its
// own, shared with no other channel of the process.
inline std::shared_ptr<grpc::Channel> NewChannel(const std::string& target, const std::string& cert_pem) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = cert_pem;
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), args);
}

// A client of LocalGRPC at `target` that trusts only the certificate `cert_pem`.
inline std::unique_ptr<corvane::remote_assist_agent::LocalGRPC::Stub> NewClient(const std::string& target,
                                                                                const std::string& cert_pem) {
  return corvane::remote_assist_agent::LocalGRPC::NewStub(NewChannel(target, cert_pem));
}

// Metadata entries of one call, in order.
using CallMetadata = std::vector<std::pair<std::string, std::string>>;

// A client context carrying `metadata` and a deadline far enough for the longest call.
inline std::unique_ptr<grpc::ClientContext> ContextWith(const CallMetadata& metadata) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  for (const auto& [key, value] : metadata) ctx->AddMetadata(key, value);
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  return ctx;
}

}  // namespace localgrpc::testing
