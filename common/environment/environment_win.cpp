/*
 * Reads and changes the process's environment block through the wide-character Windows calls,
 * under one mutex. Names and values are UTF-8 outside and UTF-16 inside, converted by Widen and
 * Narrow.
 */
#include <windows.h>

#include <mutex>

#include "common/environment/environment.h"

namespace environment {
namespace {

std::mutex& EnvMutex() {
  static std::mutex mu;
  return mu;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures the text and the second fills a string of that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* s, size_t size) {
  if (size == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  std::lock_guard lock(EnvMutex());
  std::wstring wide_name = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value also returns 0, so the error code is cleared first to tell it from a variable
    // that is not set.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                      static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n excludes the terminator; when the buffer is too small, n is the size needed
    // with it. A value of 100 characters first gives 101, and after the resize 100, which is below
    // 101.
    if (n < value.size()) return Narrow(value.data(), n);
    value.resize(n);
  }
}

void SetEnv(const std::string& name, const std::string& value) {
  std::lock_guard lock(EnvMutex());
  SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

void UnsetEnv(const std::string& name) {
  std::lock_guard lock(EnvMutex());
  // A null value removes the variable, whereas an empty string would set it to empty.
  SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
}

std::vector<std::string> EnvironmentSnapshot() {
  std::lock_guard lock(EnvMutex());
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of terminated strings that ends with an empty one.
  for (const wchar_t* entry = block; *entry != L'\0';) {
    size_t size = wcslen(entry);
    // Entries such as "=C:=C:\dir" hold the current directories of drives, not variables.
    if (entry[0] != L'=') entries.push_back(Narrow(entry, size));
    entry += size + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

void WithEnvironmentLocked(const std::function<void()>& call) {
  std::lock_guard lock(EnvMutex());
  call();
}

}  // namespace environment
