#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/base/oserror.h"
#include "internal/platform/files.h"
#include "internal/platform/utf8_path.h"
#include "internal/platform/win/file_security.h"
#include "internal/platform/win/unique_handle.h"
#include "internal/platform/win/wide.h"
#include "internal/platform/win/win_error.h"

namespace platform {

namespace {

base::Error FileError(const char* op, const std::string& path, DWORD code) {
  return base::Error(std::string(op) + " " + path + ": " + WinErrorText(code));
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace

const wchar_t* FileSecurityDescriptor(FileAccess access) {
  // D:P  a protected DACL: nothing is inherited from the folder.
  // FA   full access, FR generic read; SY SYSTEM, BA Administrators, BU Users.
  return access == FileAccess::kOwnerOnly ? L"D:P(A;;FA;;;SY)(A;;FA;;;BA)"
                                          : L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
}

base::Result<bool> PathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) return true;
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  return FileError("GetFileAttributesEx", path, code);
}

base::Status MakeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(path), ec);
  if (ec) return base::PathError("mkdir", path, ec);
  return std::nullopt;
}

base::Status WriteNewFile(const std::string& path, std::string_view content, FileAccess access) {
  std::wstring wide_path = Utf8ToWide(path);
  if (!::DeleteFileW(wide_path.c_str())) {
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return FileError("remove", path, code);
  }

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(FileSecurityDescriptor(access), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return FileError("open", path, ::GetLastError());
  }
  std::unique_ptr<void, LocalFreeDeleter> owned_descriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};

  // CREATE_NEW: the descriptor applies only to a file that this call creates.
  ScopedHandle file(::CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FileError("open", path, ::GetLastError());
  while (!content.empty()) {
    DWORD chunk = content.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), chunk, &written, nullptr)) {
      return FileError("write", path, ::GetLastError());
    }
    content.remove_prefix(written);
  }
  if (!::CloseHandle(file.release())) return FileError("close", path, ::GetLastError());
  return std::nullopt;
}

}  // namespace platform
