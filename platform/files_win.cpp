/*
 * Works on files and folders named by UTF-8 paths, and reports failures as errors that start with
 * the failed step and the path. MakeProtectedFolders goes down from a root one name at a time and
 * accepts each level before it touches the next. WriteNewFile clears the name first and then
 * creates the file itself, so that its own access rights apply. A Status without a value means
 * success, and no state is kept between calls.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/filetrust/filetrust_win.h"
#include "platform/files.h"
#include "platform/folder_names.h"
#include "platform/utf8_path.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"

namespace platform {

namespace {

base::Error FileError(const char* op, const std::string& path, DWORD code) {
  return base::Error(std::string(op) + " " + path + ": " + WinErrorText(code));
}

}  // namespace

UniqueFile OpenFile(const std::string& path, const char* mode) {
  return UniqueFile(::_wfopen(Utf8ToWide(path).c_str(), Utf8ToWide(mode).c_str()));
}

base::Result<bool> PathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) return true;
  DWORD code = ::GetLastError();
  // Only these two codes mean absent; a failure such as access denied comes back as an error, so
  // that it is not mistaken for a missing path.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  return FileError("GetFileAttributesEx", path, code);
}

base::Status MakeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(path), ec);
  if (ec) return base::PathError("mkdir", path, ec);
  return std::nullopt;
}

base::Status MakeProtectedFolders(const std::string& root, const std::string& relative) {
  std::string path = root;
  for (const std::string& name : FolderNames(relative)) {
    path += "\\" + name;
    base::Result<std::optional<std::string>> distrust = filetrust::Distrust(path);
    if (!distrust && distrust.error().HasKind(filetrust::kNotFound)) {
      auto descriptor = filetrust::NewSecurityDescriptor(filetrust::Access::kProtectedFolder);
      if (!descriptor.ok()) return base::Errorf("mkdir %s: %s", path, descriptor.error());
      SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
      if (!::CreateDirectoryW(Utf8ToWide(path).c_str(), &attributes)) {
        const DWORD code = ::GetLastError();
        // Someone else may have created the folder since the check above. That is no failure here,
        // because the second Distrust call judges whatever folder is now at the path.
        if (code != ERROR_ALREADY_EXISTS) return FileError("mkdir", path, code);
      }
      distrust = filetrust::Distrust(path);
    }
    if (!distrust) return std::move(distrust).error();
    if (*distrust) return RefusedFolder(path, **distrust);
    DWORD attributes = ::GetFileAttributesW(Utf8ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return RefusedFolder(path, "it is not a folder");
    }
  }
  return std::nullopt;
}

base::Status WriteNewFile(const std::string& path, std::string_view content, FileAccess access) {
  std::wstring wide_path = Utf8ToWide(path);
  if (!::DeleteFileW(wide_path.c_str())) {
    DWORD code = ::GetLastError();
    // A missing file is the normal case for a first write. Any other failure stops here, before
    // anything is created.
    if (code != ERROR_FILE_NOT_FOUND) return FileError("remove", path, code);
  }

  auto descriptor = filetrust::NewSecurityDescriptor(access);
  if (!descriptor.ok()) return base::Errorf("open %s: %s", path, descriptor.error());
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};

  // CREATE_NEW: the descriptor applies only to a file that this call creates.
  ScopedHandle file(::CreateFileW(wide_path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FileError("open", path, ::GetLastError());
  while (!content.empty()) {
    // WriteFile takes a 32-bit length, so longer content goes out in pieces: 5,368,709,120 bytes
    // are offered as 4,294,967,295 and then 1,073,741,825. The loop advances by the count really
    // written.
    DWORD chunk = content.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), chunk, &written, nullptr)) {
      return FileError("write", path, ::GetLastError()).WithKind(kNewFileWriteFailed);
    }
    content.remove_prefix(written);
  }
  // release() gives up ownership, so the destructor does not close the handle a second time. From
  // the first write on, errors carry kNewFileWriteFailed, which tells callers that a new file was
  // already created.
  if (!::CloseHandle(file.release())) return FileError("close", path, ::GetLastError()).WithKind(kNewFileWriteFailed);
  return std::nullopt;
}

}  // namespace platform
