// The Windows side of filetrust: the judgement of an open file or folder, the owner query (which
// tests replace: Wine keeps no security descriptors on files), the security descriptors of what
// the service creates, and UTF-8 paths as wide text.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/filetrust/filetrust.h"

namespace filetrust {

// The owner of an open file or folder: whether the service trusts it, and its name.
struct Owner {
  bool trusted = false;
  std::string name;
};

// Reads the owner of the file or folder open as `handle` (named `path` in errors).
using OwnerQuery = std::function<base::Result<Owner>(HANDLE handle, const std::string& path)>;

// GetSecurityInfo: trusted are SYSTEM, the Administrators group and this process's own account.
base::Result<Owner> SystemOwnerQuery(HANDLE handle, const std::string& path);

// The owner query that Judge and Distrust use; SystemOwnerQuery unless a test replaced it.
OwnerQuery& OwnerQueryHook();

// Why the file or folder open as `handle` (opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a link
// is the link itself) is not to be trusted (see Distrust).
base::Result<std::optional<std::string>> Judge(HANDLE handle, const std::string& path);

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The security descriptor of `access` in SDDL: "D:P" (a protected DACL, nothing inherited),
// FA full access, FR read, 0x1200a9 read and execute; SY SYSTEM, BA Administrators, BU Users; OICI
// inherited by files and folders below.
const wchar_t* SddlOf(Access access);

// A new self-relative security descriptor of `access`; the system's text when it cannot be built.
base::Result<SecurityDescriptor> NewSecurityDescriptor(Access access);

// The wide text of the UTF-8 text `text`.
std::wstring Wide(std::string_view text);

// "<op> <path>: <reason>" for the Win32 error `code`, captured at the failing call.
base::Error Win32Error(std::string_view op, std::string_view path, DWORD code);

}  // namespace filetrust
