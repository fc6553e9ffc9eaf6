// ra-sim: the remote-assist service and Datadog logs intake simulator (see --help).
#include <pthread.h>

#include <csignal>
#include <filesystem>
#include <iostream>

#include "common/base/panic.h"
#include "tests/support/test_pki.h"
#include "tools/ra-sim/flags.h"
#include "tools/ra-sim/simulator.h"

namespace {

int Run(int argc, char** argv) {
  // The server's threads inherit this mask, so only the wait below takes the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto flags = rasim::ParseFlags(std::vector<std::string>(argv + 1, argv + argc));
  if (!flags.ok()) {
    std::cerr << "ra-sim: " << flags.error().message() << "\nRun ra-sim --help for the flags.\n";
    return 2;
  }
  if (flags->help) {
    rasim::Simulator table({});
    rasim::AddAllRoutes(table);
    std::cout << rasim::HelpText(table.Routes());
    return 0;
  }

  rasim::Simulator::Options options;
  options.host = flags->host;
  options.port = flags->port;
  options.cert_file = flags->cert_file;
  options.key_file = flags->key_file;
  options.record_path = flags->record_path;
  try {
    if (!flags->tls_dir.empty()) {
      std::filesystem::create_directories(flags->tls_dir);
      testsupport::TestCa ca(flags->tls_dir, "ra-sim");
      testsupport::CertKeyFiles files = ca.IssueServer("ra-sim-server");
      options.cert_file = files.cert;
      options.key_file = files.key;
      std::cout << "ra-sim CA certificate: " << ca.cert_file() << std::endl;
    }
    rasim::Simulator sim(options);
    rasim::AddAllRoutes(sim);
    sim.SetBehaviour(flags->behaviour);
    for (auto& [route, faults] : flags->faults) sim.Script(route, std::move(faults));
    sim.Start();
    std::cout << "ra-sim listening on " << sim.BaseURL() << std::endl;

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    sim.Stop();
  } catch (const std::exception& e) {
    std::cerr << "ra-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return base::Guard([&] { return Run(argc, argv); });
}
