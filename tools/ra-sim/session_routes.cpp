#include "common/base/gojson.h"
#include "tools/ra-sim/simulator.h"

namespace rasim {
namespace {

// The sessions resource below the service's base URL; the capture is the (decoded) session id.
constexpr const char* kJoin = "/api/v1/rasessions/(.+)/master";
constexpr const char* kLaunchToken = "/api/v1/rasessions/(.+)/launchtoken";
constexpr const char* kEnd = "/api/v1/rasessions/(.+)";

// Whether the request carries a session's credentials: its token or the service's cookies.
bool Authorised(const httplib::Request& req) {
  return !req.get_header_value("Authorization").empty() || !req.get_header_value("Cookie").empty();
}

void Unauthorised(httplib::Response& res) {
  res.status = 401;
  res.set_content(R"({"errors":["neither an Authorization header nor a cookie"]})", "application/json");
}

}  // namespace

void AddSessionRoutes(Simulator& sim) {
  sim.Handle("POST", kJoin,
             "join a session as its device side; 200 {}, or 401 without an Authorization header "
             "and without a cookie",
             [](const httplib::Request& req, httplib::Response& res) {
               if (!Authorised(req)) return Unauthorised(res);
               res.set_content("{}", "application/json");
             });
  sim.Handle("POST", kLaunchToken,
             "launch token for a Windows session; 200 {\"token\":\"ra-sim-launch-token-<session "
             "id>\"}, or 401 as above",
             [](const httplib::Request& req, httplib::Response& res) {
               if (!Authorised(req)) return Unauthorised(res);
               std::string body = "{\"token\":";
               base::AppendJSONString(body, "ra-sim-launch-token-" + req.matches[1].str());
               res.set_content(body + "}", "application/json");
             });
  sim.Handle("PATCH", kEnd, "end a session; 200 {}, or 401 as above",
             [](const httplib::Request& req, httplib::Response& res) {
               if (!Authorised(req)) return Unauthorised(res);
               res.set_content("{}", "application/json");
             });
}

}  // namespace rasim
