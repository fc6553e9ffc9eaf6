// JSON records of the remote-assist service's session API. Members are written in the order
// declared here; a member marked "left out when empty" is not written when it holds "", 0 or
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace models {

// Why a session ended.
struct EndReason {
  uint32_t Code = 0;    // "code", left out when empty
  std::string Message;  // "message", left out when empty
};

// The computer: host name and BIOS serial number.
struct System {
  std::string Hostname;  // "hostname", left out when empty
  std::string Serialno;  // "serialno", left out when empty
};

// An account (the service's own), or a Windows session number in both members.
struct User {
  std::string ID;    // "id", left out when empty
  std::string Name;  // "name", left out when empty
};

// The device side of a session.
struct Master {
  System SystemInfo;  // "systemInfo", always written
  User UserInfo;      // "userInfo", always written
};

// A session as the device reports it.
struct RASession {
  std::string ID;                              // "id", left out when empty
  std::optional<models::EndReason> EndReason;  // "endReason", left out when absent
  std::optional<models::Master> Master;        // "master", left out when absent
  std::string Status;                          // "status", left out when empty
};

// The compact JSON text of each record.
std::string Marshal(const EndReason& reason);
std::string Marshal(const System& system);
std::string Marshal(const User& user);
std::string Marshal(const Master& master);
std::string Marshal(const RASession& session);

}  // namespace models
