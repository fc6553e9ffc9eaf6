// Built-in defaults of the service's settings.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace config {

// The remote-assist service's US-region base URL (absolute, ending in "/"): the environment
// variable DEDARU_US_BASE_URL when set and not empty, else the value fixed at build time.
std::string USBaseURL();

// The service's default settings: "cvagent" {"target"}, "client" {"cacert"} and the four paths
// "remoteassistdatadirpath", "remoteassistconfigpath", "corvaneagentconfigpath64bit",
// "corvaneagentconfigpath32bit". The fixed Windows paths come mapped to this platform.
nlohmann::json ServiceDefaults();

// Defaults of the remote-assist settings file's members "remoteAssistApiUrl" and "datadogEnv".
std::map<std::string, std::string> remoteAssistDefaults();

}  // namespace config
