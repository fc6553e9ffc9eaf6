/*
 * Reads the simulated host's machine.json and turns it into a SimulatedMachine. LoadMachine
 * repeats the read until one succeeds or its window ends; each read takes the whole file and
 * passes the text to ParseMachine, which checks the document and then its sessions in order. The
 * first fault met ends the parse with an error, so a caller gets a complete machine or none.
 * Nothing is cached between calls.
 */
#include "platform/posix/machine.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "platform/sysroot.h"

namespace platform {
namespace {

// A name's position is cast to ConnectState, so the order must match the enumerators: "shadow" at
// index 3 becomes the state with value 3.
constexpr const char* kStateNames[] = {"active", "connected",    "connectquery", "shadow", "disconnected",
                                       "idle",   "listen",       "reset",        "down",   "init"};

// Accepts 0 to 4294967295; `what` names the field in the error text. The number is held in 64 bits
// until it is checked, so that -1 or 4294967296 is refused instead of wrapping into a valid id.
base::Result<uint32_t> SessionNumber(const nlohmann::json& value, const char* what) {
  if (!value.is_number_integer()) return base::Errorf("%s is not an integer", what);
  auto n = value.get<int64_t>();
  if (n < 0 || n > std::numeric_limits<uint32_t>::max()) {
    return base::Errorf("%s %d is not a session id", what, n);
  }
  return static_cast<uint32_t>(n);
}

base::Result<SimulatedSession> ParseSession(const nlohmann::json& entry) {
  if (!entry.is_object()) return base::Error("a session is not an object");
  SimulatedSession session;
  // A missing id is replaced by null, which is not an integer, so every session must have one.
  auto id = SessionNumber(entry.value("id", nlohmann::json()), "id");
  if (!id.ok()) return id.error();
  session.id = *id;

  // value() throws when the field is present with another type, such as a number. ParseMachine
  // catches that, so this function has to be called inside its try block.
  std::string state = entry.value("state", "");
  bool known = false;
  for (uint32_t i = 0; i < std::size(kStateNames); ++i) {
    if (state == kStateNames[i]) {
      session.state = static_cast<ConnectState>(i);
      known = true;
    }
  }
  if (!known) return base::Errorf("session %d: unknown state %q", session.id, state);

  session.lock = entry.value("lock", "unknown");
  if (session.lock != "locked" && session.lock != "unlocked" && session.lock != "unknown" &&
      session.lock != "unreadable") {
    return base::Errorf("session %d: unknown lock %q", session.id, session.lock);
  }
  session.winlogon = entry.value("winlogon", false);
  session.station = entry.value("station", "");
  return session;
}

// One read of machine.json.
base::Result<SimulatedMachine> ReadMachine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::PathErrno("open", path, errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto machine = ParseMachine(text);
  if (!machine.ok()) return base::Errorf("%s: %s", path, machine.error().message());
  return machine;
}

}  // namespace

base::Result<SimulatedMachine> ParseMachine(const std::string& text) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    if (!doc.is_object()) return base::Error("not a JSON object");
    SimulatedMachine machine;
    if (doc.contains("console_session")) {
      auto console = SessionNumber(doc["console_session"], "console_session");
      if (!console.ok()) return console.error();
      machine.console_session = *console;
    }
    // value() returns a copy, which the reference keeps alive for the loop. An absent list means
    // no sessions; an explicit null is not an array and is refused.
    const auto& sessions = doc.value("sessions", nlohmann::json::array());
    if (!sessions.is_array()) return base::Error("sessions is not an array");
    for (const auto& entry : sessions) {
      auto session = ParseSession(entry);
      if (!session.ok()) return session.error();
      machine.sessions.push_back(std::move(*session));
    }
    return machine;
  } catch (const nlohmann::json::exception& e) {
    // Reached for malformed text and also for wrongly typed session fields.
    return base::Error(e.what());
  }
}

std::string MachineFilePath() { return SysRoot() + "/machine.json"; }

base::Result<SimulatedMachine> LoadMachine(std::chrono::milliseconds retry_window) {
  std::string path = MachineFilePath();
  auto deadline = std::chrono::steady_clock::now() + retry_window;
  while (true) {
    auto machine = ReadMachine(path);
    // Tested after the read, so a window of zero still gives one try, and the error returned is
    // that of the last try.
    if (machine.ok() || std::chrono::steady_clock::now() >= deadline) return machine;
    std::this_thread::sleep_for(kMachineRetryPause);
  }
}

}  // namespace platform
