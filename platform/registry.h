// Values of the local machine's registry (HKEY_LOCAL_MACHINE). On the simulated host the keys live
// in $DEDARU_SYSROOT/registry.json: {"HKEY_LOCAL_MACHINE\\<key path>": {"<value name>":
// {"type": "REG_DWORD", "data": 1}}}.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace platform {

// An open key of HKEY_LOCAL_MACHINE; closed when destroyed.
class RegistryKey {
 public:
  // Opens HKEY_LOCAL_MACHINE\<path> for setting values (KEY_SET_VALUE). On the simulated host this
  // fails only when registry.json exists but cannot be read as a JSON object; the key is created
  // by its first value.
  static base::Result<RegistryKey> OpenLocalMachineForSet(std::string_view path);

  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  ~RegistryKey();

  // Writes `name` = `value` as REG_DWORD, replacing what it held.
  base::Status SetDword(std::string_view name, uint32_t value);

  struct State;

 private:
  explicit RegistryKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
