#include <windows.h>

#include "platform/win/handles.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "internal/svcmgr/eventlog_source.h"

namespace svcmgr {

namespace {

using platform::ScopedRegistryKey;
using platform::Utf8ToWide;
using platform::WinError;

constexpr const wchar_t* kEventCreateMessageFile = L"%SystemRoot%\\System32\\EventCreate.exe";

base::Result<ScopedRegistryKey> OpenApplicationKey(REGSAM access) {
  HKEY key = nullptr;
  std::wstring path = Utf8ToWide(kEventLogApplicationKey);
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  if (rc != ERROR_SUCCESS) return WinError(static_cast<DWORD>(rc));
  return ScopedRegistryKey(key);
}

base::Status SetDword(HKEY key, const wchar_t* name, DWORD value) {
  LSTATUS rc = ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                sizeof value);
  if (rc != ERROR_SUCCESS) return WinError(static_cast<DWORD>(rc));
  return std::nullopt;
}

base::Status SetExpandString(HKEY key, const wchar_t* name, const std::wstring& value) {
  LSTATUS rc = ::RegSetValueExW(key, name, 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return WinError(static_cast<DWORD>(rc));
  return std::nullopt;
}

}  // namespace

base::Status InstallEventLogSource(const std::string& name, uint32_t typesSupported) {
  base::Result<ScopedRegistryKey> app = OpenApplicationKey(KEY_CREATE_SUB_KEY);
  if (!app.ok()) return app.error();

  HKEY key = nullptr;
  DWORD disposition = 0;
  std::wstring source = Utf8ToWide(name);
  LSTATUS rc = ::RegCreateKeyExW(app->get(), source.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, &key, &disposition);
  if (rc != ERROR_SUCCESS) return WinError(static_cast<DWORD>(rc));
  ScopedRegistryKey sourceKey(key);
  if (disposition == REG_OPENED_EXISTING_KEY) {
    return base::Error(std::string(kEventLogApplicationKey) + "\\" + name +
                       " registry key already exists");
  }

  if (base::Status err = SetDword(key, L"CustomSource", 1)) return err;
  if (base::Status err = SetExpandString(key, L"EventMessageFile", kEventCreateMessageFile)) return err;
  return SetDword(key, L"TypesSupported", typesSupported);
}

base::Status RemoveEventLogSource(const std::string& name) {
  base::Result<ScopedRegistryKey> app = OpenApplicationKey(KEY_SET_VALUE);
  if (!app.ok()) return app.error();
  std::wstring source = Utf8ToWide(name);
  LSTATUS rc = ::RegDeleteKeyW(app->get(), source.c_str());
  if (rc != ERROR_SUCCESS) return WinError(static_cast<DWORD>(rc));
  return std::nullopt;
}

}  // namespace svcmgr
