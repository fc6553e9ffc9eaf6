#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "internal/service/config/bios_serial.h"

namespace config {
namespace {

TEST(QueryBiosSerial, RunsTheSystemsWmic) {
  wchar_t system_dir[MAX_PATH];
  UINT len = GetSystemDirectoryW(system_dir, MAX_PATH);
  ASSERT_GT(len, 0u);
  std::wstring exe = std::wstring(system_dir, len) + L"\\wbem\\WMIC.exe";
  if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system has no WMIC.exe";
  }
  auto output = QueryBiosSerial();
  ASSERT_TRUE(output.ok()) << output.error().message();
  EXPECT_NE(output->find("SerialNumber"), std::string::npos) << *output;
  EXPECT_EQ(output->find('\0'), std::string::npos) << "wide output must come decoded";
}

// The system's own SMBIOS table holds the system-information structure, and where WMIC fails its
// serial is the one taken.
TEST(BiosSerialNumber, FallsBackToTheSystemsSMBIOSTable) {
  auto table = platform::ReadSmbiosTable();
  ASSERT_TRUE(table.ok()) << table.error().message();
  std::optional<std::string> serial = SerialFromSmbios(*table);
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(BiosSerialNumber([] { return base::Result<std::string>(base::Error("exec: \"wmic\": not found")); }),
            *serial);
}

}  // namespace
}  // namespace config
