#include <windows.h>

#include "common/base/format.h"
#include "platform/firmware.h"
#include "platform/win/win_error.h"

namespace platform {
namespace {

// The provider signature 'RSMB' as the function takes it.
constexpr DWORD kRawSmbios = (DWORD{'R'} << 24) | (DWORD{'S'} << 16) | (DWORD{'M'} << 8) | DWORD{'B'};

}  // namespace

base::Result<std::string> ReadSmbiosTable() {
  // The size can change between the two calls only with the firmware's tables, which it does not
  // while Windows runs; a second size is taken all the same.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UINT size = ::GetSystemFirmwareTable(kRawSmbios, 0, nullptr, 0);
    if (size == 0) return base::Errorf("GetSystemFirmwareTable: %v", WinError(::GetLastError()));
    std::string table(size, '\0');
    UINT got = ::GetSystemFirmwareTable(kRawSmbios, 0, table.data(), size);
    if (got == 0) return base::Errorf("GetSystemFirmwareTable: %v", WinError(::GetLastError()));
    if (got <= size) {
      table.resize(got);
      return table;
    }
  }
  return base::Error("GetSystemFirmwareTable: the table kept growing");
}

}  // namespace platform
