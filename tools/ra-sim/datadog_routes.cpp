#include <nlohmann/json.hpp>

#include "tools/ra-sim/simulator.h"

namespace rasim {
namespace {

// What the intake takes in one post.
constexpr size_t kMaxItems = 1000;
constexpr size_t kMaxBodyBytes = 5'000'000;

void Answer(httplib::Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_content(nlohmann::json{{"errors", {error}}}.dump(), "application/json");
}

}  // namespace

void AddDatadogRoutes(Simulator& sim) {
  sim.Handle(
      "POST", "/api/v2/logs",
      "Datadog logs intake: a JSON array of log items; 202, or 401 without a DD-API-KEY, 403 "
      "with another key than --dd-api-key, 413 for more than 1000 items or 5000000 bytes, 400 "
      "for a body that is not an array of objects",
      [&sim](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("DD-API-KEY")) return Answer(res, 401, "Unauthorized");
        Behaviour b = sim.behaviour();
        if (b.dd_api_key && req.get_header_value("DD-API-KEY") != *b.dd_api_key) {
          return Answer(res, 403, "Forbidden");
        }
        if (req.body.size() > kMaxBodyBytes) {
          return Answer(res, 413, "Payload Too Large: more than 5000000 bytes");
        }
        auto items = nlohmann::json::parse(req.body, nullptr, false);
        if (items.is_array() && items.size() > kMaxItems) {
          return Answer(res, 413, "Payload Too Large: more than 1000 items");
        }
        bool valid = items.is_array() && !items.empty();
        if (valid) {
          for (const auto& item : items) valid = valid && item.is_object();
        }
        if (!valid) return Answer(res, 400, "Bad Request: a JSON array of log items is expected");
        res.status = 202;
        res.set_content("{}", "application/json");
      });
}

}  // namespace rasim
