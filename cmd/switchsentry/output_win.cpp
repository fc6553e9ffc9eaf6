#include <windows.h>

#include "cmd/switchsentry/output.h"

namespace switchsentry {
namespace {

void WriteTo(DWORD std_handle, std::string_view bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(std_handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

}  // namespace

// A write to a pipe whose reader has gone fails with ERROR_NO_DATA (or ERROR_BROKEN_PIPE) and
// raises nothing, so there is nothing to prepare.
void KeepRunningWithoutReaders() {}

void WriteStandardOutput(std::string_view bytes) { WriteTo(STD_OUTPUT_HANDLE, bytes); }

void WriteStandardError(std::string_view bytes) { WriteTo(STD_ERROR_HANDLE, bytes); }

}  // namespace switchsentry
