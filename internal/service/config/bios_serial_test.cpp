#include "internal/service/config/bios_serial.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(SerialFromOutput, TakesTheTextAfterTheOneHeader) {
  struct Case {
    std::string output, want;
  };
  for (const auto& c : std::vector<Case>{
           {"SerialNumber  \r\r\nPF3ABC12  \r\r\n\r\r\n", "PF3ABC12"},
           {"SerialNumber\nVMware-56 4d 2a\n", "VMware-56 4d 2a"},
           {"SerialNumber  \r\r\n\r\r\n", ""},
           {"SerialNumber\nA\nSerialNumber\nB\n", ""},
           {"No Instance(s) Available.\r\n", ""},
           {"", ""},
       }) {
    EXPECT_EQ(SerialFromOutput(c.output), c.want) << c.output;
  }
}

TEST(BiosSerialNumber, IsEmptyWhenTheQueryFails) {
  EXPECT_EQ(BiosSerialNumber([] { return base::Result<std::string>(base::Error("exit status 1")); }), "");
  EXPECT_EQ(BiosSerialNumber([] { return base::Result<std::string>("SerialNumber\r\nX1\r\n"); }), "X1");
}

}  // namespace
}  // namespace config
