#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/config/testenv.h"
#include "internal/service/config/bios_serial.h"
#include "internal/service/config/test_dir.h"

namespace config {
namespace {

TEST(QueryBiosSerial, ReadsTheDmiSerialFileBelowTheSimulatedRoot) {
  TestDir root;
  common::config::ScopedEnv sysroot("DEDARU_SYSROOT", root.path().string());
  EXPECT_FALSE(QueryBiosSerial().ok());
  EXPECT_EQ(BiosSerialNumber(), "");

  root.Write("sys/class/dmi/id/product_serial", "  CZC1234XYZ \n");
  auto output = QueryBiosSerial();
  ASSERT_TRUE(output.ok()) << output.error().message();
  EXPECT_EQ(SerialFromOutput(*output), "CZC1234XYZ");
  EXPECT_EQ(BiosSerialNumber(), "CZC1234XYZ");
}

// A serial file that is a pipe nobody writes to: the query hangs until its limit ends it.
TEST(QueryBiosSerial, AHungQueryEndsAtItsLimit) {
  TestDir root;
  common::config::ScopedEnv sysroot("DEDARU_SYSROOT", root.path().string());
  root.Write("sys/class/dmi/id/product_serial", "");
  std::string serial_file = root.Path("sys/class/dmi/id/product_serial");
  std::filesystem::remove(serial_file);
  ASSERT_EQ(::mkfifo(serial_file.c_str(), 0600), 0);
  auto output = QueryBiosSerialWithin(std::chrono::milliseconds(300));
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().message(),
            "\"wmic bios get serialnumber\" did not end within 300ms; output so far: SerialNumber  \n");
}

}  // namespace
}  // namespace config
