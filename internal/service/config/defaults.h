// Built-in defaults of the service's settings.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/base/error.h"

namespace config {

// Whether `url` has the form of a remote-assist base URL: "https://", a host, a path ending in
// "/", and no query, fragment, blank or control character.
bool IsBaseURL(std::string_view url);

// The remote-assist service's US-region base URL: the environment variable DEDARU_US_BASE_URL
// when it is set, not empty and of the IsBaseURL form, else the value fixed at build time (which
// the build checks to be of that form).
std::string USBaseURL();

// The error to report at start when DEDARU_US_BASE_URL is set and not empty but not of the
// IsBaseURL form, so that USBaseURL keeps the built-in value; none otherwise.
base::Status CheckUSBaseURLOverride();

// The service's default settings: "cvagent" {"target"}, "client" {"cacert"} and the four paths
// "remoteassistdatadirpath", "remoteassistconfigpath", "corvaneagentconfigpath64bit",
// "corvaneagentconfigpath32bit". The fixed Windows paths come mapped to this platform.
nlohmann::json ServiceDefaults();

// Defaults of the remote-assist settings file's members "remoteAssistApiUrl" and "datadogEnv".
std::map<std::string, std::string> remoteAssistDefaults();

}  // namespace config
