// The command line of ra-sim.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "tools/ra-sim/simulator.h"

namespace rasim {

struct Flags {
  bool help = false;
  std::string host = "127.0.0.1";
  int port = 0;
  // Folder that receives a fresh test CA and server certificate.
  std::string tls_dir;
  // Or the server certificate and key to use.
  std::string cert_file;
  std::string key_file;
  std::string record_path;
  Behaviour behaviour;
  std::vector<std::pair<std::string, std::vector<Fault>>> faults;
};

// The flags of `args` (without the program name), "--name value" or "--name=value". Fails on an
// unknown flag, a missing or malformed value, or without exactly one of --tls-dir and
// --cert with --key (unless --help).
base::Result<Flags> ParseFlags(const std::vector<std::string>& args);

// The text of --help, listing `routes`.
std::string HelpText(const std::vector<Simulator::Route>& routes);

}  // namespace rasim
