/*
 * Checks the Toolhelp listing against the test's own process, whose id and executable name are
 * known independently.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/processes.h"

namespace platform {
namespace {

TEST(SnapshotProcesses, ListsThisProcessByItsExecutableName) {
  wchar_t self[MAX_PATH];
  // A null module means the executable of this process; a result of 0 means failure.
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::string name = std::filesystem::path(self).filename().string();

  auto processes = SnapshotProcesses();
  ASSERT_TRUE(processes.ok()) << processes.error().message();
  bool found = false;
  for (const auto& p : *processes) {
    if (p.pid == ::GetCurrentProcessId()) {
      EXPECT_EQ(p.exe_name, name);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace platform
