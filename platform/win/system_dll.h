// Functions of Windows system DLLs looked up by name when first called. The DLL is loaded from the
// system directory only (never from the program's folder or the current directory) and stays
// loaded until the process ends. Safe to use from several threads.
#pragma once

#include <windows.h>

#include <mutex>

namespace platform {

// One system DLL, such as L"user32.dll", loaded on the first lookup.
class SystemDll {
 public:
  explicit SystemDll(const wchar_t* name) : name_(name) {}
  SystemDll(const SystemDll&) = delete;
  SystemDll& operator=(const SystemDll&) = delete;

  // The address of the exported function `name`, or nullptr when the DLL cannot be loaded or
  // does not export it.
  void (*Find(const char* name))();

 private:
  const wchar_t* name_;
  std::once_flag load_once_;
  HMODULE module_ = nullptr;
};

// One function of a SystemDll with the type `Fn` (for example decltype(::GetMessageW)).
template <typename Fn>
class SystemDllFunction {
 public:
  SystemDllFunction(SystemDll& dll, const char* name) : dll_(dll), name_(name) {}
  SystemDllFunction(const SystemDllFunction&) = delete;
  SystemDllFunction& operator=(const SystemDllFunction&) = delete;

  // The function, looked up on the first call; nullptr when it cannot be found.
  Fn* Get() {
    std::call_once(find_once_, [this] { fn_ = reinterpret_cast<Fn*>(dll_.Find(name_)); });
    return fn_;
  }

 private:
  SystemDll& dll_;
  const char* name_;
  std::once_flag find_once_;
  Fn* fn_ = nullptr;
};

}  // namespace platform
