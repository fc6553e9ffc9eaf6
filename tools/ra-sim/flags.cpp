#include "tools/ra-sim/flags.h"

#include <charconv>
#include <set>

#include "common/base/format.h"
#include "tools/ra-sim/script_file.h"

namespace rasim {
namespace {

base::Status ParseListen(const std::string& text, Flags& flags) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return base::Errorf("--listen %q: want <host>:<port>", text);
  }
  std::string_view port(text.data() + colon + 1, text.size() - colon - 1);
  int value = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
    return base::Errorf("--listen %q: invalid port", text);
  }
  flags.host = text.substr(0, colon);
  flags.port = value;
  return std::nullopt;
}

// A tenant must be one host label: letters, digits and inner hyphens.
base::Status CheckTenant(const std::string& tenant) {
  bool valid = !tenant.empty() && tenant.size() <= 63 && tenant.front() != '-' && tenant.back() != '-';
  for (char c : tenant) {
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (!valid) return base::Errorf("--tenant-host %q: want one host label such as \"acme\"", tenant);
  return std::nullopt;
}

}  // namespace

base::Result<Flags> ParseFlags(const std::vector<std::string>& args) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "-h") {
      flags.help = true;
      continue;
    }
    static const std::set<std::string> kValueFlags = {
        "--listen", "--tls-dir", "--cert", "--key", "--record", "--settings-token",
        "--settings-body", "--dd-api-key", "--fault", "--script", "--tenant-host"};
    if (!kValueFlags.contains(name)) return base::Errorf("unknown flag %s", name);
    if (!value) {
      if (i + 1 >= args.size()) return base::Errorf("flag %s needs a value", name);
      value = args[++i];
    }
    if (name == "--listen") {
      if (auto err = ParseListen(*value, flags)) return *err;
    } else if (name == "--tls-dir") {
      flags.tls_dir = *value;
    } else if (name == "--cert") {
      flags.cert_file = *value;
    } else if (name == "--key") {
      flags.key_file = *value;
    } else if (name == "--record") {
      flags.record_path = *value;
    } else if (name == "--settings-token") {
      flags.behaviour.settings_token = *value;
    } else if (name == "--settings-body") {
      flags.behaviour.settings_body = *value;
    } else if (name == "--dd-api-key") {
      flags.behaviour.dd_api_key = *value;
    } else if (name == "--script") {
      auto scripts = ReadScriptFile(*value);
      if (!scripts.ok()) return scripts.error();
      for (auto& script : *scripts) flags.faults.push_back(std::move(script));
    } else if (name == "--tenant-host") {
      if (auto err = CheckTenant(*value)) return *err;
      flags.tenant_hosts.push_back(*value);
    } else {
      auto script = ParseFaultScript(*value);
      if (!script.ok()) return script.error();
      flags.faults.push_back(std::move(script).value());
    }
  }
  if (!flags.help) {
    bool own_files = !flags.cert_file.empty() || !flags.key_file.empty();
    if (flags.tls_dir.empty() == !own_files ||
        (own_files && (flags.cert_file.empty() || flags.key_file.empty()))) {
      return base::Error("give either --tls-dir or both --cert and --key");
    }
  }
  return flags;
}

std::string HelpText(const std::vector<Simulator::Route>& routes) {
  std::string text =
      "Usage: ra-sim [flags]\n"
      "\n"
      "Simulates the remote-assist service and Datadog's logs intake over HTTPS. Prints\n"
      "\"ra-sim listening on https://<host>:<port>/\" once it serves, and runs until SIGINT or\n"
      "SIGTERM.\n"
      "\n"
      "Flags:\n"
      "  --listen HOST:PORT      address to serve on (default 127.0.0.1:0, a free port)\n"
      "  --tls-dir DIR           write a fresh test CA (DIR/ra-sim-ca.crt, printed) and a server\n"
      "                          certificate for localhost, 127.0.0.1 and ::1 into DIR, and\n"
      "                          serve with it\n"
      "  --cert FILE --key FILE  serve with this PEM certificate and key instead\n"
      "  --record FILE           write every request, as answered, as one JSON line to FILE:\n"
      "                          time, method, target, headers, body, status\n"
      "  --settings-token TEXT   \"datadogClientToken\" of the settings document (default: the\n"
      "                          member is left out)\n"
      "  --settings-body TEXT    serve TEXT verbatim as the settings document (for malformed\n"
      "                          documents: not JSON, a non-string token)\n"
      "  --dd-api-key KEY        the one DD-API-KEY the intake accepts (default: any key); a\n"
      "                          request without the header gets 401, another key 403\n"
      "  --fault ROUTE=ANSWERS   script the next answers of ROUTE (\"<METHOD> <pattern>\" as\n"
      "                          listed below), comma-separated, each [STATUS][@DELAY][*]:\n"
      "                          \"503\" answers 503 once, \"@2s\" waits 2 seconds and then\n"
      "                          answers normally, \"200@500ms\" both, a trailing \"*\" keeps the\n"
      "                          answer for every later request. Repeatable.\n"
      "                          Example: --fault 'POST /api/v2/logs=503,503,@30s*'\n"
      "  --script FILE           script routes from a JSON file, also with bodies and Set-Cookie\n"
      "                          headers: {\"<METHOD> <pattern>\": [ANSWER, ...]}, each ANSWER an\n"
      "                          object of \"status\" (number), \"delay\" (\"2s\"), \"body\" (text sent\n"
      "                          instead), \"body_size\" (a body of that many 'x' bytes instead),\n"
      "                          \"set_cookie\" (array of Set-Cookie values), \"reset\" (true: the\n"
      "                          connection is reset instead of answered), \"repeat\" (true: keep\n"
      "                          it); {} answers normally once. Repeatable.\n"
      "  --tenant-host TENANT    the --tls-dir certificate also covers TENANT.localhost, which\n"
      "                          resolves to loopback: a client configured with\n"
      "                          https://localhost:PORT/ reaches the simulator as\n"
      "                          https://TENANT.localhost:PORT/ once a session token names the\n"
      "                          tenant. Repeatable.\n"
      "  --help                  print this text\n"
      "\n"
      "Routes:\n";
  for (const auto& route : routes) {
    text += base::Sprintf("  %s %s\n      %s\n", route.method, route.pattern, route.description);
  }
  return text;
}

}  // namespace rasim
