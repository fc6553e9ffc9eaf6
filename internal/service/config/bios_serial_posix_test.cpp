#include <gtest/gtest.h>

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

}  // namespace
}  // namespace config
