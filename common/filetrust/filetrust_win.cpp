/*
 * Judges an entry through an open handle: Distrust opens the path without following a link, and
 * Judge then checks for a reparse point, extra hard links and the owner, in that order. The owner
 * comes from a replaceable query, by default SystemOwnerQuery, which compares its SID with SYSTEM,
 * the Administrators group and this process's own account. A separate part turns an Access value
 * into the security descriptor for things the service creates. Paths and messages are UTF-8 and
 * are converted for the wide-character Windows calls.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <system_error>
#include <vector>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/filetrust/filetrust.h"
#include "common/filetrust/filetrust_win.h"

namespace filetrust {
namespace {

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so unique_ptr would
// still call its deleter on it.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// The SID of this process's own account, read once.
const std::vector<BYTE>& ProcessUserSid() {
  static const std::vector<BYTE> sid = [] {
    std::vector<BYTE> copy;
    HANDLE token = nullptr;
    // On failure the SID stays empty, and SystemOwnerQuery then accepts only SYSTEM and the
    // Administrators group. The result is kept for the life of the process either way.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return copy;
    // The first call fails by design and only reports the size that the buffer needs.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      // The SID lies inside the local buffer, so its bytes are copied out before the buffer goes
      // away.
      copy.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return copy;
  }();
  return sid;
}

// "DOMAIN\name" of `sid`, or its "S-1-..." text when it has no name.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  std::wstring text;
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    // After a successful lookup domain_size is the length without the terminator, so 0 means there
    // is no domain to put in front.
    text = domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  } else if (wchar_t* sid_text = nullptr; ::ConvertSidToStringSidW(sid, &sid_text)) {
    text = sid_text;
    ::LocalFree(sid_text);
  }
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// `code` must be a Win32 error code, because the system category looks up its message by that
// number.
base::Error Win32Error(std::string_view op, std::string_view path, DWORD code) {
  return base::PathError(op, path, std::error_code(static_cast<int>(code), std::system_category()));
}

base::Result<Owner> SystemOwnerQuery(HANDLE handle, const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                 nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return Win32Error("GetSecurityInfo", path, code);
  // `owner` points into the descriptor, so the descriptor has to live until the name has been
  // read.
  std::unique_ptr<void, LocalFreeDeleter> free_descriptor(descriptor);
  // An entry without an owner is not trusted; Judge reports it as owned by "nobody".
  if (owner == nullptr) return Owner{false, "nobody"};
  const std::vector<BYTE>& self = ProcessUserSid();
  const bool trusted = ::IsWellKnownSid(owner, WinLocalSystemSid) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                       (!self.empty() && ::EqualSid(owner, const_cast<BYTE*>(self.data())));
  return Owner{trusted, AccountName(owner)};
}

// Returns a reference to the one stored query, so assigning to it changes which query Judge uses
// from then on.
OwnerQuery& OwnerQueryHook() {
  static OwnerQuery query = SystemOwnerQuery;
  return query;
}

base::Result<std::optional<std::string>> Judge(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return Win32Error("GetFileInformationByHandle", path, ::GetLastError());
  // This sees a link only if the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT, as Distrust
  // does; otherwise the handle would belong to the target.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::optional<std::string>("it is a link");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks > 1) {
    return std::optional<std::string>(base::Sprintf("it has %d names", static_cast<int64_t>(info.nNumberOfLinks)));
  }
  base::Result<Owner> owner = OwnerQueryHook()(handle, path);
  if (!owner) return std::move(owner).error();
  if (!owner->trusted) return std::optional<std::string>("it is owned by " + owner->name);
  return std::optional<std::string>();
}

base::Result<std::optional<std::string>> Distrust(const std::string& path) {
  // READ_CONTROL is needed to read the owner and FILE_READ_ATTRIBUTES for the file information.
  // Sharing everything keeps this open from blocking other users of the file, and
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder.
  std::unique_ptr<void, HandleCloser> handle(::CreateFileW(
      Wide(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    // Read before building the error, since later calls may replace the last error code.
    const DWORD code = ::GetLastError();
    base::Error error = Win32Error("open", path, code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return error.WithKind(kNotFound);
    return error;
  }
  return Judge(handle.get(), path);
}

// "D:P" starts a protected DACL, which takes no entries from the parent folder. OICI on the
// folder's entries passes them on to the files and folders created inside.
const wchar_t* SddlOf(Access access) {
  switch (access) {
    case Access::kOwnerOnly: return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    case Access::kReadableByAll: return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
    case Access::kProtectedFolder: return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  }
  // A value outside the enum gets the owner-only descriptor, the narrowest of the three.
  return L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
}

base::Result<SecurityDescriptor> NewSecurityDescriptor(Access access) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(SddlOf(access), SDDL_REVISION_1, &descriptor, nullptr)) {
    const DWORD code = ::GetLastError();
    return base::Error("security descriptor: " + std::system_category().message(static_cast<int>(code)));
  }
  return SecurityDescriptor(descriptor);
}

}  // namespace filetrust
