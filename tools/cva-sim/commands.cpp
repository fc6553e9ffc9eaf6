#include "tools/cva-sim/commands.h"

#include <google/protobuf/util/json_util.h>

#include <cctype>
#include <optional>

#include "common/base/format.h"

namespace cvasim {

const char kCommandHelp[] =
    R"(Commands (one per line, on standard input or POSTed to the control port):
  start <SessionInfo JSON>   send an UpdateSessionMaster directive carrying the session, e.g.
                             start {"sessionId":"s1","token":"t","mode":"SESSION_MODE_SILENT"}
  end <session id>           send an EndSessionMaster directive for the session
  raw <path> [<hex bytes>]   send a directive with any path and payload (none: empty payload)
  norpc                      send a directive without an rpc part
  close                      end every open stream cleanly (status OK)
  unimplemented on|off       answer registrations with status Unimplemented, or stop doing so
  refuse <code>|off          answer registrations with the gRPC status of that number (1 to 16,
                             e.g. 7 PermissionDenied, 16 Unauthenticated), or stop doing so
  closeatonce on|off         end every stream cleanly right after accepting its registration, or
                             stop doing so
  drop                       cut every connection and listen again on the same port at once
  down                       stop listening and cut every connection
  up                         listen again on the same port
  status                     print the open streams and the registrations so far
  help                       print this text
  exit                       stop and end the program
Directives go to every stream open at the time; the reply says how many took it.)";

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits off the first word of `s`; `s` keeps the trimmed rest.
std::string_view NextWord(std::string_view& s) {
  s = Trim(s);
  size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  std::string_view word = s.substr(0, end);
  s = Trim(s.substr(end));
  return word;
}

std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : hex.substr(i, 2)) {
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

Reply Sent(size_t streams) { return {base::Sprintf("ok: sent to %d stream(s)", streams)}; }
Reply Fail(const std::string& why) { return {"error: " + why}; }
Reply Done(const base::Status& status, const std::string& what) {
  return status ? Fail(status->message()) : Reply{"ok: " + what};
}

}  // namespace

Reply RunCommand(Agent& agent, std::string_view line) {
  std::string_view rest = line;
  std::string_view verb = NextWord(rest);
  if (verb == "start") {
    corvane::remote_assist_agent::SessionInfo session;
    auto status = google::protobuf::util::JsonStringToMessage(std::string(rest), &session);
    if (!status.ok()) return Fail("not a SessionInfo in JSON: " + status.ToString());
    return Sent(agent.SendStart(session));
  }
  if (verb == "end") {
    if (rest.empty()) return Fail("end needs a session id");
    return Sent(agent.SendEnd(std::string(rest)));
  }
  if (verb == "raw") {
    std::string_view path = NextWord(rest);
    if (path.empty()) return Fail("raw needs a path");
    auto payload = DecodeHex(rest);
    if (!payload) return Fail("the payload must be hexadecimal digits, two per byte");
    return Sent(agent.SendRaw(std::string(path), *payload));
  }
  if (verb == "norpc") return Sent(agent.Send(corvane::localagent::Directive()));
  if (verb == "close") return {base::Sprintf("ok: closed %d stream(s)", agent.CloseStreams())};
  if (verb == "unimplemented") {
    if (rest != "on" && rest != "off") return Fail("unimplemented takes on or off");
    agent.SetUnimplemented(rest == "on");
    return {"ok: unimplemented " + std::string(rest)};
  }
  if (verb == "refuse") {
    if (rest == "off") {
      agent.SetRefusal(std::nullopt);
      return {"ok: refuse off"};
    }
    int code = 0;
    for (char c : rest) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || code > 16) return Fail("refuse takes a status code from 1 to 16, or off");
      code = code * 10 + (c - '0');
    }
    if (code < 1 || code > 16) return Fail("refuse takes a status code from 1 to 16, or off");
    agent.SetRefusal(static_cast<grpc::StatusCode>(code));
    return {"ok: refuse " + std::string(rest)};
  }
  if (verb == "closeatonce") {
    if (rest != "on" && rest != "off") return Fail("closeatonce takes on or off");
    agent.SetCloseAtOnce(rest == "on");
    return {"ok: closeatonce " + std::string(rest)};
  }
  if (verb == "drop") return Done(agent.Drop(), "dropped every connection");
  if (verb == "down") {
    agent.Down();
    return {"ok: down"};
  }
  if (verb == "up") return Done(agent.Up(), "up");
  if (verb == "status") {
    return {base::Sprintf("ok: open streams %d, registrations %d", agent.open_streams(),
                          agent.registrations().size())};
  }
  if (verb == "help") return {std::string("ok: ") + kCommandHelp};
  if (verb == "exit" || verb == "quit") return {"ok: exiting", After::kExit};
  if (verb.empty()) return Fail("empty command");
  return Fail(base::Sprintf("unknown command %q (try help)", verb));
}

}  // namespace cvasim
