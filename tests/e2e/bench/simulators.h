// The outside components of an end-to-end run as real programs: ra-sim as the remote-assist
// service and the Datadog logs intake, cva-sim (as corvane-agent.exe) as the device agent.
#pragma once

#include <csignal>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/bench/host.h"
#include "tests/e2e/bench/process.h"

namespace e2e {

// The port ra-sim serves on, and the port of cva-sim's control input.
inline constexpr int kRemoteAssistPort = 8443;
inline constexpr int kAgentControlPort = 52099;
// The Datadog client token of ra-sim's settings document.
inline constexpr const char* kClientToken = "pub0123456789abcdef0123456789abcdef";

class RemoteAssistSim {
 public:
  // Starts ra-sim with a fresh test CA and `flags` besides (--fault, --script) and waits until it
  // serves. Throws std::runtime_error when it does not.
  RemoteAssistSim(const Host& host, const std::vector<std::string>& flags = {});

  // The base URL of the service, "https://localhost:<port>/".
  std::string BaseURL() const;
  // The CA certificate file that the service must trust.
  std::string CaFile() const { return ca_file_; }

  // Every request so far as ra-sim recorded it: method, target, headers, body, status.
  std::vector<nlohmann::json> Requests() const;
  // The requests recorded from byte `offset` of the record on (whole lines only); moves `offset`
  // past them, so that a long run reads each record once.
  std::vector<nlohmann::json> RequestsFrom(std::uintmax_t& offset) const;
  // The requests of the session API, in order.
  std::vector<nlohmann::json> SessionRequests() const;
  // The log items that reached the intake, in order.
  std::vector<nlohmann::json> LogItems() const;
  pid_t pid() const { return process_->pid(); }

 private:
  std::filesystem::path dir_;
  std::string ca_file_;
  std::unique_ptr<Process> process_;
};

class DeviceAgentSim {
 public:
  // Starts cva-sim as corvane-agent.exe on localhost:52022 with a fresh CA, and installs that CA
  // where the device agent's installer puts it. Throws std::runtime_error when it does not serve.
  explicit DeviceAgentSim(const Host& host);

  // Ends the agent at once (SIGKILL), as a crash would.
  void Kill();
  // Starts it again with the same certificate, with cva-sim's `flags` besides (--unimplemented).
  void Restart(const std::vector<std::string>& flags = {});
  bool Running() const;
  pid_t pid() const { return process_->pid(); }

  // Runs one control command ("start {...}", "end s-1"); the agent's reply.
  std::string Command(const std::string& line) const;
  // Waits until this run of the agent has taken `count` registrations.
  bool WaitForRegistrations(int count, std::chrono::milliseconds limit) const;
  // The registration lines of this run.
  std::vector<std::string> Registrations() const;

 private:
  void Start(const std::vector<std::string>& tls_flags);

  const Host& host_;
  std::filesystem::path dir_;
  int runs_ = 0;
  std::unique_ptr<Process> process_;
};

// The service in debug mode, "service debug", from the host's bin folder, with the environment of
// a Windows service (ALLUSERSPROFILE) and ra-sim as its remote-assist service (DEDARU_US_BASE_URL),
// logs intake (DD_LOGS_INTAKE_URL) and only trusted authority (SSL_CERT_FILE); the entries
// "NAME=value" of `env` replace those of the same name or come besides.
class ServiceRun {
 public:
  ServiceRun(const Host& host, const RemoteAssistSim& remote_assist, const std::vector<std::string>& env = {});

  // Ctrl+C.
  void Interrupt() { process_->Signal(SIGINT); }
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) { return process_->WaitForExit(limit); }
  bool Running() { return process_->Running(); }
  pid_t pid() const { return process_->pid(); }
  std::string Output() const { return process_->Output(); }
  std::string Errors() const { return process_->Errors(); }

 private:
  std::unique_ptr<Process> process_;
};

}  // namespace e2e
