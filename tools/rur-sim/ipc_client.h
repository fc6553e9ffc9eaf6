// rur-sim's calls to the service's local IPC server, as the assist app makes them: TLS trusting the
// server's certificate file, the IPC token in the metadata "jwt".
#pragma once

#include <string>

#include "tools/rur-sim/events.h"

namespace rursim {

struct ClientOptions {
  std::string target;     // "localhost:52025"
  std::string cert_file;  // the server's certificate, the only trust anchor
  std::string ipc_token;
  bool send_sas = false;
};

// Fetches the launch token, asking again while the answer is "unable to get valid launchToken" and
// while the server cannot be reached; then, with `send_sas`, asks for the secure attention
// sequence. Reports every answer through `events`. Returns when done, or after a failure that
// asking again would not cure.
void TalkToService(const ClientOptions& options, Events& events);

}  // namespace rursim
