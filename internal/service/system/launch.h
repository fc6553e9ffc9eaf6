// The steps of starting a program in another Windows session under the local system account: the
// primary token of that session's winlogon.exe, an environment block built for it with extra
// entries, and CreateProcessAsUserW. On the simulated host the session comes from machine.json and
// the program is started as a real process with DEDARU_SESSION_ID=<session> in its environment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/error.h"

namespace winsystem {

// Entries added to the environment of the started program, name → value.
using EnvAdditions = std::unordered_map<std::string, std::string>;

// A UTF-16 environment block: every entry followed by one NUL, then one more NUL.
using EnvBlock = std::u16string;

// Receives the informational log lines of a launch.
using InfoLog = std::function<void(const std::string&)>;

// An owned primary token of the local system account in one Windows session; released when
// destroyed.
class SessionToken {
 public:
  struct State;  // what the platform keeps: the token handle, or on the simulated host the session
  explicit SessionToken(std::unique_ptr<State> state);
  SessionToken(SessionToken&&) noexcept;
  SessionToken& operator=(SessionToken&&) noexcept;
  ~SessionToken();

  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The token of the winlogon.exe of `session`, duplicated as a primary token (a winlogon.exe whose
// session cannot be read, one that has just ended, is passed over). Errors: the process lookup's
// (ERROR_NO_MORE_FILES when the session has no winlogon.exe), OpenProcess's and
// OpenProcessToken's unchanged, "call native DuplicateTokenEx: <reason>", "close windows handle
// used for token duplication: <reason>".
base::Result<SessionToken> DuplicateSystemTokenFromSessionID(uint32_t session);

// The entries of the environment block that CreateEnvironmentBlock makes for `token` (not
// inheriting this process's environment), in block order; the error carries the system's reason.
// On the simulated host: this process's environment.
base::Result<std::vector<std::string>> TokenEnvironment(const SessionToken& token);

// CreateProcessAsUserW(token, application, command line or null, no security attributes, no
// handle inheritance, CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, environment, directory or
// null, start-up information all zero but its size, the desktop "winsta0\default", dwFlags =
// STARTF_USESHOWWINDOW and wShowWindow = SW_SHOW); the process and thread handles are closed at
// once. The error carries the system's reason. On the simulated host
// the program is started detached (new session, standard streams on /dev/null) with the arguments
// that the Windows rules give for the command line (or the application path alone when there is
// none), the block's entries and DEDARU_SESSION_ID.
base::Status StartProcessAsUser(const SessionToken& token, const std::u16string& application,
                                const std::optional<std::u16string>& command_line,
                                const std::optional<std::u16string>& directory, const EnvBlock& environment);

// The block of `entries`; the error "invalid value" when one contains a NUL character. An empty
// list gives a block of two NUL units.
base::Result<EnvBlock> createEnvBlock(const std::vector<std::string>& entries);

// Whether `a` and `b` name the same environment variable: on Windows regardless of letter case,
// on POSIX only when equal.
bool SameEnvName(std::string_view a, std::string_view b);

// TokenEnvironment(token) with one "name=value" entry per addition (in the map's order) in place
// of the entries of the same name, so that the program reads the additions' values, as a block.
// Errors: "create environment block failed: <reason>", "unable to create Environment block with
// custom props: <createEnvBlock's error>".
base::Result<EnvBlock> getEnvBlock(const SessionToken& token, const EnvAdditions& additions);

// Starts `application` in `session` with `command_line` and the environment of the session's
// system token plus `additions`; an empty command line or directory is passed as none. Errors:
// "get duplicate user token for current user session: <reason>", getEnvBlock's, "invalid
// argument" for a text holding a NUL character (nothing is started), "create process as user:
// <reason>".
base::Status createProcessAsUser(uint32_t session, const std::string& application, const std::string& directory,
                                 const std::string& command_line, const EnvAdditions& additions, const InfoLog& info);

}  // namespace winsystem
