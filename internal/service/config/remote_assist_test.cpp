#include "internal/service/config/remote_assist.h"

#include <gtest/gtest.h>

#include "internal/service/config/test_dir.h"

namespace config {
namespace {

TEST(RemoteAssistFromConfigFile, TakesStringMembersAndFallsBackToTheDefaults) {
  TestDir dir;
  const std::string us = DEDARU_US_BASE_URL_DEFAULT;
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::string want_url, want_env;
  };
  for (const auto& c : std::vector<Case>{
           {"no file", std::nullopt, us, "prd"},
           {"both members", R"({"remoteAssistApiUrl":"https://eu.example.invalid/","datadogEnv":"stg"})",
            "https://eu.example.invalid/", "stg"},
           {"empty url, no env", R"({"remoteAssistApiUrl":""})", "", "prd"},
           {"other strings ignored", R"({"datadogEnv":"dev","installer":"1.2"})", us, "dev"},
           {"a number anywhere", R"({"remoteAssistApiUrl":"https://x.invalid/","port":443})", us, "prd"},
           {"a nested object", R"({"datadogEnv":"dev","extra":{"a":"b"}})", us, "prd"},
           {"a null member", R"({"datadogEnv":"dev","extra":null})", us, "prd"},
           {"not an object", R"(["https://x.invalid/"])", us, "prd"},
           {"not JSON", "remoteAssistApiUrl=https://x.invalid/", us, "prd"},
           {"empty file", "", us, "prd"},
           {"JSON null", "null", us, "prd"},
       }) {
    std::string path = c.content ? dir.Write(c.name + ".json", *c.content) : dir.Path("missing.json");
    auto cfg = NewRemoteAssistConfigFromConfigPath(path);
    EXPECT_EQ(cfg->BaseURL(), c.want_url) << c.name;
    EXPECT_EQ(cfg->Environment(), c.want_env) << c.name;
    EXPECT_EQ(cfg->AuthTokenType(), "Bearer") << c.name;
    EXPECT_EQ(cfg->RASessionsURL(), "api/v1/rasessions/") << c.name;
    EXPECT_EQ(cfg->RetryCount(), 5u) << c.name;
    EXPECT_EQ(cfg->RetryInterval(), std::chrono::seconds(5)) << c.name;
  }
}

TEST(RemoteAssistFromConfigFile, AKeyWithoutDefaultGivesTheMemberOrEmpty) {
  TestDir dir;
  std::string path = dir.Write("c.json", R"({"installer":"1.2"})");
  EXPECT_EQ(RemoteAssistFromConfigFile(path, "installer"), "1.2");
  EXPECT_EQ(RemoteAssistFromConfigFile(path, "unknown"), "");
  EXPECT_EQ(RemoteAssistFromConfigFile(dir.Path("missing.json"), "unknown"), "");
}

}  // namespace
}  // namespace config
