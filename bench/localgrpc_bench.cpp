// Latency of GetLaunchToken on the local IPC server with the launch token stored, next to a bare TLS
// gRPC unary call to a trivial server on the same machine (same certificate, one channel each).
// Every call of the local server makes a log record for the logs intake, which the shipping logger
// posts after the call (the intake simulator, ra-sim in process, HTTPS on loopback, runs as the
// intake); a third series runs the same server with a logger that ships nothing, to show what the
// shipping still costs the call. Last, the bare call on a new channel each time (TLS handshake
// included), as an app that asks once makes it.
// Usage: localgrpc_bench [calls per series] [new channels]  (defaults 2000, in 10 alternating
//        rounds, and 50)
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/local_intake.h"
#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "corvane/remote_assist_agent/session_info.grpc.pb.h"
#include "internal/ddlogger/logger.h"
#include "internal/utility/token/builder.h"
#include "localgrpc/grpc_certs.h"
#include "localgrpc/server.h"
#include "services/session_reader.h"
#include "services/session_state.h"
#include "tests/support/test_pki.h"

using Clock = std::chrono::steady_clock;
using corvane::remote_assist_agent::LocalGRPC;
using corvane::remote_assist_agent::UserLaunchToken;

namespace {

constexpr const char* kDDToken = "pubbench0000000000000000000000000";
constexpr int kRounds = 10;
constexpr int kWarmUpCalls = 50;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "localgrpc_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops what the file logger writes.
class NullWriter : public common::logging::Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override { return data.size(); }
};

// The trivial server: GetLaunchToken answers a constant, with no check and no logging.
class TrivialService final : public LocalGRPC::Service {
  grpc::Status GetLaunchToken(grpc::ServerContext*, const google::protobuf::Empty*, UserLaunchToken* reply) override {
    reply->set_token("launch-token");
    return grpc::Status::OK;
  }
};

// One series of calls on one channel.
class Series {
 public:
  Series(std::string name, int port, const std::string& cert_pem, std::string ipc_token)
      : name_(std::move(name)), ipc_token_(std::move(ipc_token)) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = cert_pem;
    stub_ = LocalGRPC::NewStub(
        grpc::CreateChannel("localhost:" + std::to_string(port), grpc::SslCredentials(tls)));
  }

  // Makes `calls` calls, each timed.
  void Run(int calls, bool keep) {
    for (int i = 0; i < calls; ++i) {
      grpc::ClientContext ctx;
      ctx.AddMetadata("jwt", ipc_token_);
      UserLaunchToken reply;
      auto start = Clock::now();
      grpc::Status status = stub_->GetLaunchToken(&ctx, google::protobuf::Empty(), &reply);
      auto took = Clock::now() - start;
      if (!status.ok() || reply.token().empty()) Die(name_ + ": " + status.error_message());
      if (keep) micros_.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
  }

  double Percentile(double p) {
    std::sort(micros_.begin(), micros_.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(micros_.size())));
    return micros_[std::max<size_t>(rank, 1) - 1];
  }
  const std::string& name() const { return name_; }
  size_t count() const { return micros_.size(); }

 private:
  std::string name_;
  std::string ipc_token_;
  std::unique_ptr<LocalGRPC::Stub> stub_;
  std::vector<double> micros_;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int new_channels = argc > 2 ? std::atoi(argv[2]) : 50;
  if (calls < kRounds) Die("calls must be at least 10");
  if (new_channels <= 0) Die("new channels must be positive");

  // The simulated host, with the TLS material made as in production (a 4096-bit key).
  testsupport::TempDir dir;
  common::config::SetEnvVar("DEDARU_SYSROOT", dir.path());
  common::config::SetEnvVar("ALLUSERSPROFILE", R"(C:\ProgramData)");
  const std::string config_dir = dir.Join("config");
  auto files = localgrpc::getTLSFiles(config_dir, localgrpc::getCertFileDirPath());
  if (!files.ok()) Die(files.error().message());
  const std::string cert_pem = ReadFile(files->cert_path);

  // The logs intake.
  bench::LocalIntake intake(kDDToken);
  auto shipping = intake.NewShippingLogger();
  auto local = ddlogger::NewLocalLogger(common::logging::NewLogger({common::logging::newFuncLoggerOption(
      [](common::logging::LoggerOptions& o) { o.out = std::make_shared<NullWriter>(); })}));

  // The session, its IPC token and its launch token.
  auto builder = token::NewTokenBuilder().value();
  auto session = std::make_shared<corvane::remote_assist_agent::SessionInfo>();
  session->set_session_id("5f1c2a9e-3b7d-4f0a-9c61-0d2e8b7a4c13");
  const std::string ipc_token = builder->GenerateJWT(session->session_id()).value();
  services::NewSessionConfig(session, ipc_token);
  services::UpdateUserLaunchToken("launch-token");

  localgrpc::ServerOptions options;
  options.listen_address = "127.0.0.1:0";
  auto reader = std::make_shared<services::SessionStateReader>();
  localgrpc::Server shipped_server(nullptr, nullptr, shipping, config_dir, nullptr, builder, reader, options);
  localgrpc::Server local_server(nullptr, nullptr, local, config_dir, nullptr, builder, reader, options);
  for (auto* server : {&shipped_server, &local_server}) {
    if (auto err = server->StartGRPCServer()) Die(err->message());
  }
  TrivialService trivial;
  int trivial_port = 0;
  grpc::SslServerCredentialsOptions tls(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  tls.pem_key_cert_pairs.push_back({ReadFile(files->key_path), cert_pem});
  grpc::ServerBuilder trivial_builder;
  trivial_builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &trivial_port);
  trivial_builder.RegisterService(&trivial);
  auto trivial_server = trivial_builder.BuildAndStart();
  if (trivial_server == nullptr) Die("cannot start the trivial server");

  std::vector<Series> series;
  series.emplace_back("GetLaunchToken, records posted to the intake", shipped_server.port(), cert_pem, ipc_token);
  series.emplace_back("GetLaunchToken, records not shipped", local_server.port(), cert_pem, ipc_token);
  series.emplace_back("bare TLS unary call, trivial server", trivial_port, cert_pem, ipc_token);
  for (auto& s : series) s.Run(kWarmUpCalls, false);  // TLS set-up and first-call costs

  // Alternating rounds, so that no series gains from running later.
  shipping->Flush(base::Context::WithTimeout(std::chrono::seconds(60)));
  const size_t posted_before = intake.accepted_items();
  for (int round = 0; round < kRounds; ++round) {
    for (auto& s : series) s.Run(calls / kRounds, true);
  }
  shipping->Flush(base::Context::WithTimeout(std::chrono::seconds(60)));
  const size_t posted = intake.accepted_items() - posted_before;
  if (posted != series[0].count() || intake.undelivered() != 0) Die("not every record reached the intake");

  std::printf("calls per series: %zu on one channel each, in %d alternating rounds, TLS on loopback\n",
              series[0].count(), kRounds);
  std::printf("%-48s %10s %10s\n", "series", "p50 (us)", "p99 (us)");
  std::vector<std::pair<double, double>> figures;
  for (auto& s : series) {
    figures.emplace_back(s.Percentile(50), s.Percentile(99));
    std::printf("%-48s %10.0f %10.0f\n", s.name().c_str(), figures.back().first, figures.back().second);
  }
  std::printf("GetLaunchToken / bare call:  p50 %.2f, p99 %.2f (posted records)\n", figures[0].first / figures[2].first,
              figures[0].second / figures[2].second);
  std::printf("GetLaunchToken / bare call:  p50 %.2f, p99 %.2f (records not shipped)\n",
              figures[1].first / figures[2].first, figures[1].second / figures[2].second);
  std::printf("share of the shipping in GetLaunchToken: p50 %.0f%%, p99 %.0f%%\n",
              100 * (figures[0].first - figures[1].first) / figures[0].first,
              100 * (figures[0].second - figures[1].second) / figures[0].second);

  std::vector<double> fresh;
  for (int i = 0; i < new_channels; ++i) {
    Series once("bare TLS unary call on a new channel", trivial_port, cert_pem, ipc_token);
    once.Run(1, true);
    fresh.push_back(once.Percentile(50));
  }
  std::sort(fresh.begin(), fresh.end());
  std::printf("bare TLS unary call on a new channel (handshake included): p50 %.0f us over %d channels\n",
              fresh[fresh.size() / 2], new_channels);
  trivial_server->Shutdown(std::chrono::system_clock::now());
  return 0;
}
