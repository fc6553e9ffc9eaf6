// File-system operations whose exact behaviour the service relies on: whether a path exists as
// the system reports it, folders made with their parents, and files whose access is fixed from the
// moment they are created (a private key must never be readable by others, not even briefly).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/filetrust/filetrust.h"

namespace platform {

// Closes a file of OpenFile; the outcome of the close is not looked at (a writer that must know
// flushes first).
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file named by the UTF-8 text `path` as fopen would with `mode`. Every file that the
// service opens by a UTF-8 path goes through here: on Windows the path is passed as UTF-16
// (_wfopen), since the narrow functions read it in the ANSI code page and cannot name every file.
// Null, with errno set, when the file cannot be opened.
UniqueFile OpenFile(const std::string& path, const char* mode);

// Who may use a file made by WriteNewFile (kOwnerOnly or kReadableByAll; see filetrust::Access).
using FileAccess = filetrust::Access;

// True when the file system reports on `path`, false only when it answers "not found" (POSIX
// ENOENT; Windows ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND). Any other failure is an error:
// "stat <path>: <reason>" (Windows: "GetFileAttributesEx <path>: <reason>").
base::Result<bool> PathExists(const std::string& path);

// Creates the folder `path` and every missing parent (POSIX mode 0755, less the umask); none when
// it already is a folder. Error: "mkdir <path>: <reason>".
base::Status MakeDirectories(const std::string& path);

// Creates the folders of `relative` (Windows or POSIX separators) below the existing folder `root`,
// one after the other, each new one with the access of a protected data folder
// (filetrust::Access::kProtectedFolder: POSIX mode 0755; Windows SYSTEM and Administrators full
// control, Users read and execute, inherited by what it holds). Every folder on the way below
// `root`, found or made, must be one the service may trust (filetrust::Distrust): a link or a
// folder of another owner is refused with "refusing the folder <path>: <reason>; an administrator
// must remove it", a file in the way with "refusing the folder <path>: it is not a folder".
// Other errors: "mkdir <path>: <reason>" and Distrust's.
base::Status MakeProtectedFolders(const std::string& root, const std::string& relative);

// The kind of WriteNewFile's errors of writing or closing the new file (after it was created).
inline constexpr const char* kNewFileWriteFailed = "new-file-write-failed";

// Replaces whatever is at `path` (a file or a symbolic link, never followed) by a new file holding
// `content`. The new file is created exclusively with `access` in place (POSIX mode less the umask;
// Windows security descriptor given to CreateFileW), so no byte is ever written to a file with
// wider access, and its access is not changed afterwards. Errors: "remove <path>: <reason>",
// "open <path>: <reason>", "write <path>: <reason>", "close <path>: <reason>" (the last two of
// kind kNewFileWriteFailed).
base::Status WriteNewFile(const std::string& path, std::string_view content, FileAccess access);

}  // namespace platform
