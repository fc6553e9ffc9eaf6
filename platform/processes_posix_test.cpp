/*
 * Checks the /proc listing against the one process certain to be running, the test itself.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/processes.h"

namespace platform {
namespace {

TEST(SnapshotProcesses, ListsThisProcessByItsExecutableName) {
  auto processes = SnapshotProcesses();
  ASSERT_TRUE(processes.ok()) << processes.error().message();
  // The expected name comes from the kernel's own link, so the test does not depend on what the
  // binary is called.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  bool found = false;
  for (const auto& p : *processes) {
    if (p.pid == static_cast<uint32_t>(::getpid())) {
      EXPECT_EQ(p.exe_name, self);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace platform
