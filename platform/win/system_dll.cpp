#include "platform/win/system_dll.h"

namespace platform {

void (*SystemDll::Find(const char* name))() {
  std::call_once(load_once_,
                 [this] { module_ = ::LoadLibraryExW(name_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); });
  if (module_ == nullptr) return nullptr;
  // GetProcAddress's FARPROC stands for any function type; the caller casts it to the real one.
  return reinterpret_cast<void (*)()>(::GetProcAddress(module_, name));
}

}  // namespace platform
