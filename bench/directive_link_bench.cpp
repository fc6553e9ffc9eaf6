// CPU time of the service side of the directive link against a device agent that ends every
// stream cleanly right after accepting its registration, or with --unimplemented one that answers
// every registration with Unimplemented: the real directive server on the real agent channel, the
// cva-sim program (--close-at-once or --unimplemented) as a process of its own, so the figure is
// this process's alone. Log records go to standard error.
// Usage: directive_link_bench [seconds] [--no-pause] [--unimplemented]   (default 30 s; --no-pause
// sets the first pause between quick stream ends to zero, so none is paused, for comparison)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "cmd/service/dial.h"
#include "common/config/client.h"
#include "common/config/source.h"
#include "common/log/new_logger.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/directives/server.h"
#include "tests/support/test_pki.h"
#include "tools/cva-sim/program_posix.h"

namespace {

constexpr char kPackage[] = "corvane.remote_assist_agent";
constexpr char kRegistrationLine[] = "cva-sim: registration ";
constexpr auto kStopTime = std::chrono::seconds(5);

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "directive_link_bench: %s\n", what.c_str());
  std::exit(1);
}

// User and system CPU time of this process so far, in seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  int window_seconds = 30;
  bool no_pause = false;
  std::string agent_fault = "--close-at-once";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-pause") {
      no_pause = true;
    } else if (arg == "--unimplemented") {
      agent_fault = arg;
    } else if ((window_seconds = std::atoi(argv[i])) <= 0) {
      Die("usage: directive_link_bench [seconds] [--no-pause] [--unimplemented]");
    }
  }

  testsupport::TempDir dir;
  cvasim::Program agent({"--listen", "127.0.0.1:0", "--cert-dir", dir.Join("tls"), agent_fault});
  auto listening = agent.LineStartingWith("cva-sim: listening on 127.0.0.1:");
  auto ca = agent.LineStartingWith("cva-sim: CA certificate ");
  if (!listening || !ca) Die("cva-sim did not start");

  auto tls = common::config::NewClientTLSConfig(*common::config::NewMapSource(
      {{"cacert", ca->substr(std::string("cva-sim: CA certificate ").size())}}));
  if (!tls.ok()) Die(tls.error().message());
  auto client = common::config::NewClient(
      *tls, *common::config::NewMapSource(
                {{"target", "127.0.0.1:" + std::to_string(cvasim::PortOf(*listening))},
                 {"server_name", "localhost"}}));
  if (!client.ok()) Die(client.error().message());
  auto channel = service::connectForPlatform(**client);
  if (!channel.ok()) Die(channel.error().message());

  directives::Options options;
  if (no_pause) options.quickEndPauseFirst = std::chrono::nanoseconds(0);
  auto logger = ddlogger::NewLocalLogger(common::logging::NewLogger({}));
  auto server = directives::NewServer(*channel, logger, options);

  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] { return server->Run(kPackage); });
  std::this_thread::sleep_for(std::chrono::seconds(window_seconds));
  const double cpu = CpuSeconds() - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t registrations = agent.CountLinesStartingWith(kRegistrationLine);

  server->Stop(base::Context::WithTimeout(kStopTime));
  running.wait();
  server.reset();

  std::printf("device agent: %s\n", agent_fault.c_str());
  std::printf("quick-end pauses: %s\n", no_pause ? "off" : "on (the server's defaults)");
  std::printf("window: %.1f s\n", wall);
  std::printf("registrations answered (%s): %zu\n", agent_fault.c_str(), registrations);
  std::printf("CPU time (user + system) of this process: %.3f s, %.2f %% of one core\n", cpu,
              100.0 * cpu / wall);
  return 0;
}
