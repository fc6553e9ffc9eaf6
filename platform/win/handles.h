// Owned handles of the service control manager and of the registry (kernel handles: ScopedHandle).
#pragma once

#include <windows.h>

#include "platform/win/unique_handle.h"

namespace platform {

// A connection to the service control manager or an opened service, closed with
// CloseServiceHandle.
struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::CloseServiceHandle(h); }
};
using ScopedServiceHandle = UniqueHandle<ServiceHandleTraits>;

// An open registry key, closed with RegCloseKey.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::RegCloseKey(h); }
};
using ScopedRegistryKey = UniqueHandle<RegistryKeyTraits>;

}  // namespace platform
