/*
 * Runs the simulated registry in a temporary directory and inspects the JSON file it leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/config/testenv.h"
#include "platform/registry.h"
#include "internal/service/config/test_dir.h"

namespace platform {
namespace {

// A raw string, so these backslashes are single; in the JSON text below they are doubled but
// denote the same key.
constexpr const char* kPolicies = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";

class SimulatedRegistry : public ::testing::Test {
 protected:
  nlohmann::json Read() {
    std::ifstream in(root_.Path("registry.json"));
    return nlohmann::json::parse(in);
  }
  config::TestDir root_;
  // Must be declared after root_, whose path it uses; it is also destroyed first.
  common::config::ScopedEnv sysroot_{"DEDARU_SYSROOT", root_.path().string()};
};

// One value goes from 3 to 1 while its neighbour EnableLUA must survive, which shows that the
// whole document is read and written back.
TEST_F(SimulatedRegistry, SetDwordOverwritesAndKeepsTheRest) {
  root_.Write("registry.json", R"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System":
      {"SoftwareSASGeneration": {"type": "REG_DWORD", "data": 3}, "EnableLUA": {"type": "REG_DWORD", "data": 1}}})");
  auto key = RegistryKey::OpenLocalMachineForSet(kPolicies);
  ASSERT_TRUE(key.ok()) << key.error().message();
  // A Status holds a value only on error, so an empty one means success.
  EXPECT_FALSE(key->SetDword("SoftwareSASGeneration", 1).has_value());

  auto values = Read()[std::string("HKEY_LOCAL_MACHINE\\") + kPolicies];
  EXPECT_EQ(values["SoftwareSASGeneration"], (nlohmann::json{{"type", "REG_DWORD"}, {"data", 1}}));
  EXPECT_EQ(values["EnableLUA"]["data"], 1);
}

TEST_F(SimulatedRegistry, CreatesTheFileAndRefusesAMalformedOne) {
  // No file exists yet: opening succeeds anyway, and the first SetDword creates both the file and
  // the key.
  auto key = RegistryKey::OpenLocalMachineForSet(kPolicies);
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(key->SetDword("SoftwareSASGeneration", 1).has_value());
  EXPECT_EQ(Read()[std::string("HKEY_LOCAL_MACHINE\\") + kPolicies]["SoftwareSASGeneration"]["data"], 1);

  // An unclosed array, so parsing itself fails; the error must name the file.
  root_.Write("registry.json", "[1, 2");
  auto broken = RegistryKey::OpenLocalMachineForSet(kPolicies);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), root_.Path("registry.json") + ": not a JSON object");
}

}  // namespace
}  // namespace platform
