/*
 * Builds the loopback gRPC server and ties the lifetimes of its parts together. Starting follows a
 * fixed order: take the port, prepare the certificate folder and TLS files, load the credentials,
 * build the gRPC server, then run the listener's loop on a thread. A step that fails returns its
 * error and the later ones are not tried. The destructor takes the chain down from the listener
 * on, and also copes with a server that never started.
 */
#include "localgrpc/server.h"

#include <grpcpp/resource_quota.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "common/base/format.h"

#include "internal/ddlogger/logger.h"
#include "localgrpc/credentials.h"
#include "localgrpc/grpc_certs.h"
#include "localgrpc/grpc_service.h"
#include "localgrpc/listener.h"

namespace localgrpc {

Server::Server(std::shared_ptr<winsystem::Monitor> monitor, std::shared_ptr<winsystem::Launcher> launcher,
               std::shared_ptr<ddlogger::Logger> logger, std::string configDirPath,
               std::shared_ptr<services::RemoteAssistAPI> remoteAssistAPI,
               std::shared_ptr<token::Builder> tokenBuilder, std::shared_ptr<const SessionReader> session,
               ServerOptions options)
    : monitor_(std::move(monitor)),
      launcher_(std::move(launcher)),
      logger_(std::move(logger)),
      configDirPath_(std::move(configDirPath)),
      remoteAssistAPI_(std::move(remoteAssistAPI)),
      tokenBuilder_(std::move(tokenBuilder)),
      session_(std::move(session)),
      options_(std::move(options)) {
  if (!options_.exit) options_.exit = [](int code, const base::ExitReason& reason) { base::ExitAfterFlush(code, reason); };
}

Server::~Server() {
  // The listener stops first so that Serve can return and the join can end; the calls still
  // running then get a deadline that has already passed.
  if (listener_ != nullptr) listener_->Stop();
  if (serving_.joinable()) serving_.join();
  if (server_ != nullptr) {
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
  }
}

int Server::port() const { return listener_ == nullptr ? 0 : listener_->port(); }

base::Status Server::StartGRPCServer() {
  auto listener = Listener::Listen(options_.listen_address);
  if (!listener.ok()) return listener.error();

  if (auto err = protectCertFileDir()) return err;
  auto files = getTLSFiles(configDirPath_, getCertFileDirPath());
  if (!files.ok()) return files.error();
  auto credentials = LoadServerCredentials(files->cert_path, files->key_path);
  if (!credentials.ok()) return credentials.error();

  // The builder keeps only a pointer to the service, so the member owns it; declared before
  // server_, it is destroyed after it.
  service_ = NewLocalGRPCService(*this);
  grpc::ServerBuilder builder;
  builder.RegisterService(service_.get());
  builder.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, kMaxMetadataBytes);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams);
  grpc::ResourceQuota quota("localgrpc");
  quota.SetMaxThreads(kMaxServerThreads);
  builder.SetResourceQuota(quota);
  // Last before the build: on Windows the listener lets go of the port here for gRPC to bind it.
  (*listener)->AttachTo(builder, *credentials);
  server_ = builder.BuildAndStart();
  if (server_ == nullptr) return base::Errorf("cannot start the gRPC server on %s", options_.listen_address);
  // Stored only after a successful build, so port() stays 0 after a failed start. The thread below
  // reads it, so it must be set first.
  listener_ = std::move(*listener);

  serving_ = std::thread([this] {
    if (auto err = listener_->Serve()) options_.exit(1, base::ExitReason{"unable to start local grpc server", *err});
  });
  logger_->Info("local grpc server start succesful");
  return std::nullopt;
}

}  // namespace localgrpc
