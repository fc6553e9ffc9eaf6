#include "internal/service/config/defaults.h"

#include "internal/platform/environment.h"
#include "internal/platform/sysroot.h"

namespace config {

std::string USBaseURL() {
  std::string override_url = platform::GetEnv("DEDARU_US_BASE_URL").value_or("");
  return override_url.empty() ? DEDARU_US_BASE_URL_DEFAULT : override_url;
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
