#include <nlohmann/json.hpp>

#include "tools/ra-sim/simulator.h"

namespace rasim {

void AddSettingsRoutes(Simulator& sim) {
  sim.Handle("GET", "/ui-settings.json",
             "the settings document: {\"datadogClientToken\": <--settings-token>} or "
             "--settings-body",
             [&sim](const httplib::Request&, httplib::Response& res) {
               Behaviour b = sim.behaviour();
               if (b.settings_body) {
                 res.set_content(*b.settings_body, "application/json");
                 return;
               }
               nlohmann::json document = nlohmann::json::object();
               if (b.settings_token) document["datadogClientToken"] = *b.settings_token;
               res.set_content(document.dump(), "application/json");
             });
}

}  // namespace rasim
