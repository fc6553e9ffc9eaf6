/*
 * Finds SendSAS in sas.dll at run time and calls it.
 */
#include <windows.h>

#include "common/base/format.h"
#include "platform/sas.h"
#include "platform/win/system_dll.h"

namespace platform {
namespace {

using SendSasFn = void WINAPI(BOOL);

}  // namespace

base::Status SendSAS(bool as_user) {
  // Statics are initialised once, even with concurrent callers, and the library must come before
  // the function that refers to it.
  static SystemDll sas_dll(L"sas.dll");
  static SystemDllFunction<SendSasFn> send_sas(sas_dll, "SendSAS");
  SendSasFn* fn = send_sas.Get();
  if (fn == nullptr) return base::Error("SendSAS cannot be found in sas.dll");
  fn(as_user ? TRUE : FALSE);
  return std::nullopt;
}

}  // namespace platform
