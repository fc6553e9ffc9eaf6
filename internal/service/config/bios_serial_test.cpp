#include "internal/service/config/bios_serial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// One SMBIOS structure: type, the formatted part after its 4-byte head, and its strings.
std::string Structure(uint8_t type, const std::string& formatted, const std::vector<std::string>& strings) {
  std::string out;
  out += static_cast<char>(type);
  out += static_cast<char>(4 + formatted.size());
  out += std::string("\x00\x10", 2);  // handle
  out += formatted;
  for (const std::string& s : strings) out += s + '\0';
  if (strings.empty()) out += '\0';
  out += '\0';
  return out;
}

// A system-information structure whose serial is string number `serial_index`.
std::string SystemInformation(uint8_t serial_index, const std::vector<std::string>& strings) {
  // Manufacturer 1, product 2, version 3 (absent ones are simply named), then the serial.
  return Structure(1, std::string("\x01\x02\x03", 3) + static_cast<char>(serial_index), strings);
}

// The table as GetSystemFirmwareTable('RSMB') returns it; `length` overrides the length field.
std::string Table(const std::string& structures, std::optional<uint32_t> length = std::nullopt) {
  uint32_t n = length.value_or(static_cast<uint32_t>(structures.size()));
  std::string header{'\0', '\x03', '\x04', '\0'};
  for (int i = 0; i < 4; ++i) header += static_cast<char>((n >> (8 * i)) & 0xFF);
  return header + structures;
}

const std::string kBios = Structure(0, std::string(14, '\x01'), {"Vendor", "1.2.3", "01/02/2024"});
const std::string kEnd = Structure(127, "", {});

TEST(SerialFromSmbios, ReadsTheSerialOfTheSystemInformationStructure) {
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::string> want;
  };
  const std::string system = SystemInformation(4, {"Maker", "Model", "1.0", "  CZC1234XYZ \t"});
  for (const Case& c : std::vector<Case>{
           {"after another structure", Table(kBios + system + kEnd), "CZC1234XYZ"},
           {"the serial names no string", Table(SystemInformation(0, {"Maker"}) + kEnd), ""},
           {"the serial names a missing string", Table(SystemInformation(3, {"Maker", "Model"}) + kEnd), ""},
           {"a structure without strings", Table(SystemInformation(1, {}) + kEnd), ""},
           {"bytes beyond ASCII read as Latin-1", Table(SystemInformation(1, {"S\xE9rie-7"})), "S\xC3\xA9rie-7"},
           {"no system information", Table(kBios + kEnd), std::nullopt},
           {"after the end-of-table structure", Table(kBios + kEnd + system), std::nullopt},
           {"an empty table", Table(""), std::nullopt},
       }) {
    EXPECT_EQ(SerialFromSmbios(c.table), c.want) << c.name;
  }
}

// What the firmware hands over is outside input: no byte beyond the table is read, and a
// malformed structure ends the walk.
TEST(SerialFromSmbios, ReadsATruncatedOrHostileTableSafely) {
  const std::string system = SystemInformation(1, {"CZC1234XYZ"});
  const std::string whole = Table(kBios + system + kEnd);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    // Every prefix, with a length field that promises more than is there.
    std::string prefix = whole.substr(0, cut);
    std::optional<std::string> serial = SerialFromSmbios(prefix);
    if (cut < 8 + kBios.size() + system.size()) {
      EXPECT_EQ(serial, std::nullopt) << cut;
    } else {
      EXPECT_EQ(serial, "CZC1234XYZ") << cut;
    }
  }
  struct Case {
    const char* name;
    std::string table;
  };
  for (const Case& c : std::vector<Case>{
           {"a length field shorter than the structures", Table(kBios + system, kBios.size() + 6)},
           {"a formatted part shorter than the head", Table(std::string("\x01\x02\x00\x10", 4) + system)},
           {"a formatted part beyond the table", Table(std::string("\x01\xFF\x00\x10\x01\x01\x01\x01\0\0", 10))},
           {"strings without their end", Table(kBios.substr(0, kBios.size() - 1) + "A" + system)},
           {"a header alone", std::string(8, '\xFF')},
       }) {
    EXPECT_EQ(SerialFromSmbios(c.table), std::nullopt) << c.name;
  }
}

TEST(BiosSerialNumber, TakesTheSMBIOSTableWhereWMICFails) {
  auto fails = [] { return base::Result<std::string>(base::Error("exec: \"wmic\": executable file not found")); };
  auto wmic = [] { return base::Result<std::string>("SerialNumber\r\nX1\r\n"); };
  auto table = [] { return base::Result<std::string>(Table(SystemInformation(1, {"CZC1234XYZ"}))); };
  int tables_read = 0;
  auto counted = [&] {
    ++tables_read;
    return table();
  };
  EXPECT_EQ(BiosSerialNumber(wmic, counted), "X1");
  EXPECT_EQ(tables_read, 0);
  EXPECT_EQ(BiosSerialNumber(fails, counted), "CZC1234XYZ");
  EXPECT_EQ(tables_read, 1);
  EXPECT_EQ(BiosSerialNumber(fails, fails), "");
  EXPECT_EQ(BiosSerialNumber(fails, [] { return base::Result<std::string>(Table(kBios)); }), "");
}

}  // namespace
}  // namespace config
