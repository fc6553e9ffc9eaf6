/*
 * Starts the two simulators and the service as child processes and reads back what they leave in
 * files. RemoteAssistSim has to exist before ServiceRun, which takes its base URL and CA file into
 * the service's environment. The simulators' constructors return once the program has printed its
 * ready text, while ServiceRun returns right after the spawn, so its callers must wait for a sign
 * of life themselves. Requests come from the record file of ra-sim and registrations from the
 * agent's output, read afresh on each call.
 */
#include "tests/e2e/bench/simulators.h"

#include <httplib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a simulator may take to serve after its start.
constexpr auto kStartLimit = 15s;

std::string Program(const std::string& name) { return (fs::path(DEDARU_BIN_DIR) / name).string(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until `process` has printed `text`; throws with its error output when it does not.
void AwaitOutput(Process& process, const std::string& what, const std::string& text) {
  // Looks at the output alone, so a program that ends early is reported when kStartLimit has
  // passed, with what it printed.
  if (!Eventually([&] { return process.Output().find(text) != std::string::npos; }, kStartLimit)) {
    throw std::runtime_error(what + " did not start: " + process.Output() + process.Errors());
  }
}

}  // namespace

// ca_file_ is built from dir_, which works because the class declares dir_ first.
RemoteAssistSim::RemoteAssistSim(const Host& host, const std::vector<std::string>& flags)
    : dir_(host.Scratch("ra-sim")), ca_file_((dir_ / "ra-sim-ca.crt").string()) {
  std::vector<std::string> argv = {Program("ra-sim"),
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(kRemoteAssistPort),
                                   "--tls-dir",
                                   dir_.string(),
                                   "--record",
                                   (dir_ / "requests.jsonl").string(),
                                   "--settings-token",
                                   kClientToken};
  argv.insert(argv.end(), flags.begin(), flags.end());
  process_ = std::make_unique<Process>(argv, BaseEnvironment({}), dir_, "ra-sim");
  AwaitOutput(*process_, "ra-sim", "ra-sim listening on");
}

std::string RemoteAssistSim::BaseURL() const {
  return "https://localhost:" + std::to_string(kRemoteAssistPort) + "/";
}

std::vector<nlohmann::json> RemoteAssistSim::Requests() const {
  std::uintmax_t offset = 0;
  return RequestsFrom(offset);
}

// If the record holds a whole line of 30 bytes and 12 bytes of the next, the 12 are cut off and
// `offset` grows by 30, so the next call starts at the unfinished line. Without a newline nothing
// is returned and `offset` stays.
std::vector<nlohmann::json> RemoteAssistSim::RequestsFrom(std::uintmax_t& offset) const {
  std::ifstream in(dir_ / "requests.jsonl", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line that ra-sim is still writing is left for the next call.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  offset += text.size();
  std::vector<nlohmann::json> requests;
  for (const std::string& line : Lines(text)) {
    // A whole line that is not JSON is dropped for good, as `offset` has already moved past it.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!request.is_discarded()) requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<nlohmann::json> RemoteAssistSim::SessionRequests() const {
  std::vector<nlohmann::json> session;
  for (auto& r : Requests()) {
    if (r.value("target", "").starts_with("/api/v1/rasessions/")) session.push_back(std::move(r));
  }
  return session;
}

// One post can carry several items in its array. Items count whatever status the post was answered
// with, so those refused by a --fault flag are here too; the full-disk test relies on that.
std::vector<nlohmann::json> RemoteAssistSim::LogItems() const {
  std::vector<nlohmann::json> items;
  for (const auto& r : Requests()) {
    if (r.value("method", "") != "POST" || r.value("target", "") != "/api/v2/logs") continue;
    nlohmann::json body = nlohmann::json::parse(r.value("body", ""), nullptr, /*allow_exceptions=*/false);
    if (!body.is_array()) continue;
    for (auto& item : body) items.push_back(std::move(item));
  }
  return items;
}

DeviceAgentSim::DeviceAgentSim(const Host& host) : host_(host), dir_(host.Scratch("device-agent")) {
  Start({"--cert-dir", dir_.string()});
  // The CA can be copied only after Start, which returns when the agent is up and has its
  // certificates in dir_.
  fs::path installed = host_.Windows(R"(C:\ProgramData\Corvane\Agent\localAgent.crt)");
  fs::create_directories(installed.parent_path());
  fs::copy_file(dir_ / "agent-ca.crt", installed, fs::copy_options::overwrite_existing);
}

void DeviceAgentSim::Start(const std::vector<std::string>& tls_flags) {
  // The number gives each run its own output file (run-1.out, run-2.out), so Registrations counts
  // the current run alone.
  ++runs_;
  std::vector<std::string> argv = {Program("corvane-agent.exe"), "--listen", "127.0.0.1:52022",
                                   "--control-port", std::to_string(kAgentControlPort)};
  argv.insert(argv.end(), tls_flags.begin(), tls_flags.end());
  process_ = std::make_unique<Process>(argv, BaseEnvironment({}), dir_, "run-" + std::to_string(runs_));
  AwaitOutput(*process_, "cva-sim", "control on");
}

void DeviceAgentSim::Kill() { process_->Kill(); }

void DeviceAgentSim::Restart() {
  // Destroying the old process kills and reaps it first, which frees its fixed ports for the new
  // one. The new run reuses the first run's certificate, so the installed CA still fits.
  process_.reset();
  Start({"--cert", (dir_ / "agent.crt").string(), "--key", (dir_ / "agent.key").string()});
}

bool DeviceAgentSim::Running() const { return process_->Running(); }

// A failed connection comes back as a text in place of the reply, not as an exception.
std::string DeviceAgentSim::Command(const std::string& line) const {
  httplib::Client control("127.0.0.1", kAgentControlPort);
  auto answer = control.Post("/", line + "\n", "text/plain");
  return answer ? answer->body : "no answer from the control port";
}

std::vector<std::string> DeviceAgentSim::Registrations() const {
  std::vector<std::string> found;
  for (auto& line : Lines(process_->Output())) {
    if (line.find("registration rpc_package=") != std::string::npos) found.push_back(line);
  }
  return found;
}

bool DeviceAgentSim::WaitForRegistrations(int count, std::chrono::milliseconds limit) const {
  return Eventually([&] { return Registrations().size() >= static_cast<size_t>(count); }, limit);
}

ServiceRun::ServiceRun(const Host& host, const RemoteAssistSim& remote_assist, const std::vector<std::string>& extra) {
  // BaseURL ends with a slash, so the intake address gets the path /api/v2/logs that LogItems
  // filters by.
  std::vector<std::string> env = {"DEDARU_SYSROOT=" + host.root().string(), R"(ALLUSERSPROFILE=C:\ProgramData)",
                                  "DEDARU_US_BASE_URL=" + remote_assist.BaseURL(),
                                  "DD_LOGS_INTAKE_URL=" + remote_assist.BaseURL() + "api/v2/logs",
                                  "SSL_CERT_FILE=" + remote_assist.CaFile()};
  env.insert(env.end(), extra.begin(), extra.end());
  process_ = std::make_unique<Process>(std::vector<std::string>{host.ServiceProgram().string(), "debug"},
                                       BaseEnvironment(env), host.Scratch("service"), "service");
}

}  // namespace e2e
