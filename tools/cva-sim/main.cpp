// cva-sim: a stand-in for the device agent, for tests, the demonstration and trying things by
// hand. It serves DirectivesService.Register over TLS and sends directives on command.
#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/cva-sim/agent.h"
#include "tools/cva-sim/commands.h"
#include "tools/cva-sim/tls_files.h"

namespace {

constexpr char kUsage[] =
    R"(Usage: cva-sim [options]

Simulates the device agent: a TLS gRPC server of /corvane.localagent.DirectivesService/Register
that streams directives to the registered clients on command. Copied as corvane-agent.exe it is
also found as the device agent's process on the simulated Windows host.

Options:
  --listen HOST:PORT   address to serve on (default 127.0.0.1:52022; port 0 takes a free one)
  --cert-dir DIR       write a CA and a server certificate into DIR (default ./cva-sim-tls)
  --dns NAMES          comma-separated DNS names of that server certificate (default localhost)
  --cert FILE --key FILE
                       serve this certificate and key instead of writing new ones
  --client-auth        also write a client CA and a client certificate into the certificate
                       folder, and demand client certificates of that CA
  --client-ca FILE     demand client certificates issued by the CA in FILE
  --control-port PORT  also take commands over HTTP on 127.0.0.1:PORT (0 takes a free one):
                       POST / with one command per line; the reply holds one line per command
  --unimplemented      answer registrations with Unimplemented from the start
  --close-at-once      end every stream cleanly right after accepting its registration, from
                       the start
  --min-ping-interval MS
                       accept a client's keepalive pings this often while no data flows
                       (default: gRPC's five minutes; the third ping that comes sooner ends the
                       connection)
  --help               print this text

Output: one line per event on standard output ("listening on ...", "registration ...").
)";

struct Options {
  cvasim::AgentOptions agent;
  std::string cert_dir = "cva-sim-tls";
  std::vector<std::string> dns_names{"localhost"};
  bool client_auth = false;
  int control_port = -1;
  bool unimplemented = false;
  bool close_at_once = false;
};

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Prints lines from several threads without mixing them.
class Output {
 public:
  void Line(const std::string& text) {
    std::lock_guard lock(mu_);
    std::cout << "cva-sim: " << text << std::endl;
  }

 private:
  std::mutex mu_;
};

// Set once an exit command arrives, from standard input or the control port.
class ExitSignal {
 public:
  void Raise() {
    std::lock_guard lock(mu_);
    raised_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

int Usage(const std::string& problem) {
  std::cerr << "cva-sim: " << problem << "\n\n" << kUsage;
  return 2;
}

int Run(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string* {
      return i + 1 < args.size() ? &args[++i] : nullptr;
    };
    const std::string* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << "\n" << cvasim::kCommandHelp << "\n";
      return 0;
    } else if (arg == "--client-auth") {
      options.client_auth = true;
    } else if (arg == "--unimplemented") {
      options.unimplemented = true;
    } else if (arg == "--close-at-once") {
      options.close_at_once = true;
    } else if ((v = value()) == nullptr) {
      return Usage(arg + " needs a value or is unknown");
    } else if (arg == "--listen") {
      options.agent.listen = *v;
    } else if (arg == "--cert-dir") {
      options.cert_dir = *v;
    } else if (arg == "--dns") {
      options.dns_names = SplitCommas(*v);
    } else if (arg == "--cert") {
      options.agent.cert_file = *v;
    } else if (arg == "--key") {
      options.agent.key_file = *v;
    } else if (arg == "--client-ca") {
      options.agent.client_ca_file = *v;
    } else if (arg == "--control-port") {
      options.control_port = std::atoi(v->c_str());
    } else if (arg == "--min-ping-interval") {
      options.agent.min_ping_interval = std::chrono::milliseconds(std::atoi(v->c_str()));
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (options.agent.cert_file.empty() != options.agent.key_file.empty()) {
    return Usage("--cert and --key go together");
  }

  Output out;
  if (options.agent.cert_file.empty()) {
    cvasim::TlsFiles files;
    try {
      files = cvasim::WriteTlsFiles(options.cert_dir, options.dns_names, options.client_auth);
    } catch (const std::exception& e) {
      std::cerr << "cva-sim: cannot write the TLS files: " << e.what() << "\n";
      return 1;
    }
    options.agent.cert_file = files.server.cert;
    options.agent.key_file = files.server.key;
    out.Line("CA certificate " + files.ca_cert);
    if (options.client_auth) {
      options.agent.client_ca_file = files.client_ca_cert;
      out.Line("client certificate " + files.client.cert + " key " + files.client.key);
    }
  } else if (options.client_auth) {
    return Usage("--client-auth writes its files beside new server files; use --client-ca");
  }

  cvasim::Agent agent(options.agent, [&](const std::string& line) { out.Line(line); });
  agent.SetUnimplemented(options.unimplemented);
  agent.SetCloseAtOnce(options.close_at_once);
  if (auto error = agent.Start()) {
    std::cerr << "cva-sim: " << error->message() << "\n";
    return 1;
  }
  out.Line("listening on " + options.agent.listen.substr(0, options.agent.listen.rfind(':')) +
           ":" + std::to_string(agent.port()));

  ExitSignal exit;
  std::mutex command_mu;  // one command at a time, whichever input it came from
  auto run = [&](const std::string& line) {
    std::lock_guard lock(command_mu);
    cvasim::Reply reply = cvasim::RunCommand(agent, line);
    if (reply.after == cvasim::After::kExit) exit.Raise();
    return reply.text;
  };

  httplib::Server control;
  std::thread control_thread;
  if (options.control_port >= 0) {
    control.Post("/", [&](const httplib::Request& request, httplib::Response& response) {
      std::stringstream in(request.body);
      std::string replies;
      for (std::string line; std::getline(in, line);) replies += run(line) + "\n";
      response.set_content(replies, "text/plain");
    });
    int port = options.control_port == 0 ? control.bind_to_any_port("127.0.0.1")
                                         : (control.bind_to_port("127.0.0.1", options.control_port)
                                                ? options.control_port
                                                : -1);
    if (port < 0) {
      std::cerr << "cva-sim: cannot listen on the control port\n";
      return 1;
    }
    out.Line("control on 127.0.0.1:" + std::to_string(port));
    control_thread = std::thread([&] { control.listen_after_bind(); });
  }

  // Standard input may close early (a background run): the agent then serves until an exit
  // command on the control port or a signal.
  std::thread([&] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.empty()) continue;
      out.Line(run(line));
    }
  }).detach();

  exit.Wait();
  if (control_thread.joinable()) {
    control.stop();
    control_thread.join();
  }
  agent.Down();
  out.Line("exit");
  // The reader of standard input may still be blocked in a read.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
