// rur-sim: stands in for the assist app. Like the real app it runs as six processes: the first
// starts five more copies of itself, and all of them run until they are killed. The first one also
// does what the app does with the service: it fetches its launch token from the local IPC server,
// with the IPC token it found in its environment, and can ask for the secure attention sequence.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "internal/service/system/launcher.h"
#include "localgrpc/grpc_certs.h"
#include "tools/rur-sim/events.h"
#include "tools/rur-sim/ipc_client.h"

extern char** environ;

namespace {

constexpr int kChildren = 5;
constexpr const char* kChildMarker = "RUR_SIM_CHILD=1";

constexpr char kUsage[] = R"(Usage: rur-sim [options] [app arguments...]

Stands in for the assist app "Corvane Darera Vidodu.exe" on the simulated Windows host. Runs as six
processes (this one and five copies of it) until killed. When the environment holds "ipctoken", the
first process calls the service's local IPC server like the app: GetLaunchToken over TLS with the
token in the metadata "jwt", asked again while the answer is "unable to get valid launchToken" or the
server cannot be reached, then SendSas with --send-sas.

Every event (arguments, answers, failures) is one line on standard error and in the log file
rur-sim-<pid>.log in the app's log folder, where the service's log upload finds it.

Options (any other argument is taken as the app's own and logged):
  --target=HOST:PORT   the local IPC server (default localhost:52025)
  --cert=FILE          the server's certificate, trusted alone (default the certificate file in
                       %ALLUSERSPROFILE%\Corvane\Darera Vidodu Agent, mapped below DEDARU_SYSROOT)
  --log-dir=DIR        the log folder (default the app's, mapped below DEDARU_SYSROOT)
  --send-sas           also call SendSas once the launch token has come
  --help               print this text
)";

bool IsChild() {
  const char* marker = std::getenv("RUR_SIM_CHILD");
  return marker != nullptr && std::string(marker) == "1";
}

// Starts the five copies from the executable's real path, so that they carry the same executable
// (and process) name as this one.
bool StartCopies(char** argv) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  std::string marker = kChildMarker;
  env.push_back(marker.data());
  env.push_back(nullptr);
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()); rc != 0) {
      std::fprintf(stderr, "rur-sim: cannot start a copy of %s: error %d\n", self.c_str(), rc);
      return false;
    }
  }
  return true;
}

// Takes the value of `--name=value` into `value`; false for any other argument.
bool Option(const std::string& arg, const std::string& name, std::string& value) {
  std::string prefix = "--" + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

[[noreturn]] void HoldUntilKilled() {
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  rursim::ClientOptions client;
  client.target = "localhost:52025";
  client.cert_file = (std::filesystem::path(localgrpc::getCertFileDirPath()) / localgrpc::kCertFileName).string();
  std::string log_dir = platform::MapWindowsPath(winsystem::kRURLogDirectory);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (IsChild()) HoldUntilKilled();
  if (!StartCopies(argv)) return 1;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--send-sas") client.send_sas = true;
    Option(arg, "target", client.target) || Option(arg, "cert", client.cert_file) || Option(arg, "log-dir", log_dir);
  }

  rursim::Events events((std::filesystem::path(log_dir) / ("rur-sim-" + std::to_string(::getpid()) + ".log")).string());
  for (int i = 0; i < argc; ++i) events.Line("argument " + std::to_string(i) + ": " + argv[i]);
  const char* dd_token = std::getenv("ddClientToken");
  events.Line(std::string("ddClientToken: ") + (dd_token == nullptr ? "not set" : "set"));
  const char* ipc_token = std::getenv("ipctoken");
  if (ipc_token == nullptr || *ipc_token == '\0') {
    events.Line("ipctoken: not set; the local IPC server is not called");
    HoldUntilKilled();
  }
  events.Line("ipctoken: set");
  client.ipc_token = ipc_token;
  rursim::TalkToService(client, events);
  HoldUntilKilled();
}
