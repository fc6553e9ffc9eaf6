#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win/system_dll.h"

namespace platform {
namespace {

// SendSAS itself cannot be called in a test: on Windows it would bring up the secure desktop and
// under Wine it is an unimplemented stub that raises an exception. What SendSAS of sas.h relies on
// is checked instead: the function is found by that name in the system directory's sas.dll.
TEST(SendSAS, IsExportedBySystemSasDll) {
  SystemDll sas_dll(L"sas.dll");
  SystemDllFunction<void WINAPI(BOOL)> send_sas(sas_dll, "SendSAS");
  EXPECT_NE(send_sas.Get(), nullptr);
}

}  // namespace
}  // namespace platform
