#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/config/testenv.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/launcher.h"
#include "internal/service/system/monitor.h"

namespace winsystem {
namespace {

class SimulatedHost : public ::testing::Test {
 protected:
  config::TestDir root_;
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
};

TEST_F(SimulatedHost, UnlockSystemSetsThePolicyAndSendsTheSequence) {
  root_.Write("registry.json", R"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System":
      {"SoftwareSASGeneration": {"type": "REG_DWORD", "data": 3}}})");
  Launcher launcher(RunCommand, "");
  EXPECT_FALSE(launcher.UnlockSystem().has_value());

  std::ifstream registry(root_.Path("registry.json"));
  auto values = nlohmann::json::parse(registry)
      ["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"];
  EXPECT_EQ(values["SoftwareSASGeneration"], (nlohmann::json{{"type", "REG_DWORD"}, {"data", 1}}));
  std::ifstream sas(root_.Path("sas.log"));
  std::string line;
  ASSERT_TRUE(std::getline(sas, line));
  EXPECT_TRUE(line.ends_with(" SendSAS AsUser=FALSE")) << line;

  root_.Write("registry.json", "broken");
  base::Status error = launcher.UnlockSystem();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "failed to open registry key: " + root_.Path("registry.json") + ": not a JSON object");
}

TEST_F(SimulatedHost, MonitorReadsTheMachine) {
  root_.Write("machine.json", R"({"console_session": 4, "sessions": [
      {"id": 0, "state": "disconnected"},
      {"id": 4, "state": "active", "lock": "unlocked"},
      {"id": 5, "state": "disconnected", "lock": "unlocked"},
      {"id": 6, "state": "active", "lock": "unknown"},
      {"id": 7, "state": "active", "lock": "unreadable"}]})");
  Monitor monitor;
  auto users = monitor.GetLoggedInUsers();
  ASSERT_TRUE(users.ok()) << users.error().message();
  EXPECT_EQ(*users, (std::vector<User>{{4, true}, {6, false}, {7, false}}));
  EXPECT_EQ(monitor.GetActiveConsoleSessionID(), 4u);

  root_.Write("machine.json", R"({"sessions": [{"id": 1, "state": "connected", "winlogon": true}]})");
  EXPECT_TRUE(monitor.GetLoggedInUsers()->empty());
  EXPECT_EQ(monitor.GetActiveConsoleSessionID(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace winsystem
