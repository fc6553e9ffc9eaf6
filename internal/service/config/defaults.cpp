#include "internal/service/config/defaults.h"

#include "common/base/format.h"
#include "common/environment/environment.h"
#include "platform/sysroot.h"

namespace config {

namespace {

inline constexpr const char* kUSBaseURLVariable = "DEDARU_US_BASE_URL";

// The override of the US-region base URL; empty when unset or empty.
std::string USBaseURLOverride() { return environment::GetEnv(kUSBaseURLVariable).value_or(""); }

}  // namespace

bool IsBaseURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.substr(0, kScheme.size()) != kScheme || url.back() != '/') return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '?' || c == '#') return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  return rest.find('/') != 0;  // a host before the path
}

std::string USBaseURL() {
  std::string override_url = USBaseURLOverride();
  if (!override_url.empty() && IsBaseURL(override_url)) return override_url;
  return DEDARU_US_BASE_URL_DEFAULT;
}

base::Status CheckUSBaseURLOverride() {
  std::string override_url = USBaseURLOverride();
  if (override_url.empty() || IsBaseURL(override_url)) return std::nullopt;
  return base::Errorf("%s %q is not an absolute https:// URL ending in \"/\"; using the built-in %s",
                      kUSBaseURLVariable, override_url, DEDARU_US_BASE_URL_DEFAULT);
}

nlohmann::json ServiceDefaults() {
  using platform::MapWindowsPath;
  return {
      {"cvagent", {{"target", "localhost:52022"}}},
      {"client", {{"cacert", MapWindowsPath(R"(C:\ProgramData\Corvane\Agent\localAgent.crt)")}}},
      {"remoteassistdatadirpath", MapWindowsPath(R"(C:\ProgramData\Corvane\Darera Vidodu Agent)")},
      {"remoteassistconfigpath",
       MapWindowsPath(
           R"(C:\Program Files\Corvane Darera Vidodu\Plugins\Contrib\remoteAssistConfig.json)")},
      {"corvaneagentconfigpath64bit",
       MapWindowsPath(R"(C:\Program Files\Corvane\Plugins\Contrib\cvagent.conf)")},
      {"corvaneagentconfigpath32bit",
       MapWindowsPath(R"(C:\Program Files (x86)\Corvane\Plugins\Contrib\cvagent.conf)")},
  };
}

std::map<std::string, std::string> remoteAssistDefaults() {
  return {{"remoteAssistApiUrl", USBaseURL()}, {"datadogEnv", "prd"}};
}

}  // namespace config
