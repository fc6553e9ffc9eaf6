// The simulator of the remote-assist service and of Datadog's logs intake: an HTTPS server on
// loopback with a table of routes, answers scripted per route (statuses, delays), and a record of
// every request it receives.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/error.h"

namespace rasim {

// One scripted answer of a route: a status that replaces the route's own answer, a delay before
// answering, a body in place of the answer's, Set-Cookie headers added to it, or any mix; or,
// after the delay, no answer at all but a reset connection.
struct Fault {
  std::optional<int> status;
  std::chrono::milliseconds delay{0};
  std::optional<std::string> body;
  // A body of this many bytes ('x') in place of the answer's, made while it is sent.
  std::optional<size_t> body_size;
  // The connection is reset (TCP RST) instead of answered; recorded with status 0.
  bool reset = false;
  std::vector<std::string> set_cookies;
  // Stays in force for every later request instead of being used once.
  bool repeat = false;
};

// A route's script from "<METHOD> <pattern>=<answer>[,<answer>...]", each answer
// "[<status>][@<duration>][*]" ("503", "@2s", "200@500ms", "@30s*"); a "*" answer repeats.
base::Result<std::pair<std::string, std::vector<Fault>>> ParseFaultScript(std::string_view text);

// One request as the simulator answered it.
struct RecordedRequest {
  std::string time;  // UTC, RFC 3339 with milliseconds
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // repeated fields joined with ", "
  std::string body;
  int status = 0;

  // {"time", "method", "target", "headers", "body", "status"}.
  nlohmann::json ToJSON() const;
};

// What the built-in routes answer; may change while the server runs.
struct Behaviour {
  // "datadogClientToken" of the settings document; nullopt: the member is left out.
  std::optional<std::string> settings_token;
  // Served verbatim as the settings document instead (for malformed documents).
  std::optional<std::string> settings_body;
  // The one "DD-API-KEY" the intake accepts; nullopt: any key. A missing header is always 401.
  std::optional<std::string> dd_api_key;
};

class Simulator {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port
    // PEM server certificate and key.
    std::string cert_file;
    std::string key_file;
    // File that receives every request as one JSON line (truncated at Start); empty: none.
    std::string record_path;
  };

  // A route of the table, as --help lists it.
  struct Route {
    std::string method;
    std::string pattern;  // a regular expression on the path
    std::string description;
  };

  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Adds a route to the table; before Start. Its script key is "<method> <pattern>".
  void Handle(const std::string& method, const std::string& pattern, const std::string& description,
              Handler handler);
  const std::vector<Route>& Routes() const { return routes_; }

  // Binds and serves on a thread of its own; returns once serving; from then on SIGPIPE is ignored
  // in this process. Throws std::runtime_error when the TLS material, the record file or the
  // address cannot be used.
  void Start();
  // Wakes delayed answers (they answer 503) and stops serving; also done on destruction.
  void Stop();

  int port() const { return port_; }
  // "https://<host>:<port>/".
  std::string BaseURL() const;

  // Replaces the script of `route` ("<METHOD> <pattern>").
  void Script(const std::string& route, std::vector<Fault> faults);
  Behaviour behaviour() const;
  void SetBehaviour(Behaviour behaviour);

  // Every request answered so far, in order.
  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `count` requests have been answered; false when `timeout` passed first.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  // Answers `req` by the script of `route`, else by `handler`; the status to record (0 for a
  // reset connection).
  int Answer(const std::string& route, const Handler& handler, const httplib::Request& req,
              httplib::Response& res);
  // The next scripted answer of `route`, if any.
  std::optional<Fault> NextFault(const std::string& route);
  // Waits `delay` or until Stop; false when stopped.
  bool Delay(std::chrono::milliseconds delay);
  void Record(const httplib::Request& req, int status);

  Options options_;
  std::vector<Route> routes_;
  std::vector<std::pair<Route, Handler>> handlers_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  Behaviour behaviour_;
  std::map<std::string, std::vector<Fault>> scripts_;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> record_file_{nullptr, &std::fclose};
};

// Adds GET "/ui-settings.json", the remote-assist service's settings document.
void AddSettingsRoutes(Simulator& sim);
// Adds POST "/api/v2/logs", Datadog's logs intake.
void AddDatadogRoutes(Simulator& sim);
// Adds the session routes of the remote-assist API: join, launch token, end.
void AddSessionRoutes(Simulator& sim);
// Adds every route of the simulator.
void AddAllRoutes(Simulator& sim);

}  // namespace rasim
