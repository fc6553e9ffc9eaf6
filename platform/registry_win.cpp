/*
 * Implements RegistryKey on the Windows registry: opening obtains a handle that may only set
 * values, and SetDword writes through it. State owns the handle, and moving a RegistryKey moves
 * that ownership.
 */
#include <windows.h>

#include "platform/registry.h"
#include "platform/win/handles.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"

namespace platform {

struct RegistryKey::State {
  ScopedRegistryKey key;
};

RegistryKey::RegistryKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

base::Result<RegistryKey> RegistryKey::OpenLocalMachineForSet(std::string_view path) {
  HKEY key = nullptr;
  // Opens existing keys only; a missing one is an error. The registry functions return their error
  // code directly, so GetLastError is not consulted.
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(path).c_str(), 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return WinError(static_cast<DWORD>(status));
  auto state = std::make_unique<State>();
  // Ownership passes to State only after a successful open.
  state->key.reset(key);
  return RegistryKey(std::move(state));
}

base::Status RegistryKey::SetDword(std::string_view name, uint32_t value) {
  // The call takes the address and size of the raw bytes, here the 4 bytes of a DWORD.
  DWORD data = value;
  LSTATUS status = ::RegSetValueExW(state_->key.get(), Utf8ToWide(name).c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&data), sizeof data);
  if (status != ERROR_SUCCESS) return WinError(static_cast<DWORD>(status));
  return std::nullopt;
}

}  // namespace platform
