/*
 * Judges an entry from its lstat status, so a symbolic link is examined itself and not its target.
 * Judge works on a status alone and can therefore serve callers that already hold the file open.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/filetrust/filetrust.h"
#include "common/filetrust/filetrust_posix.h"

namespace filetrust {

std::optional<std::string> Judge(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return std::string("it is a link");
  // Folders are exempt because subfolders can raise their link count without any second name.
  if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) {
    return base::Sprintf("it has %d names", static_cast<int64_t>(info.st_nlink));
  }
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return base::Sprintf("it is owned by user %d", static_cast<int64_t>(info.st_uid));
  }
  return std::nullopt;
}

mode_t ModeOf(Access access) {
  switch (access) {
    case Access::kOwnerOnly: return 0600;
    case Access::kReadableByAll: return 0644;
    case Access::kProtectedFolder: return 0755;
  }
  // A value outside the enum gets the tightest mode.
  return 0600;
}

base::Result<std::optional<std::string>> Distrust(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    base::Error error = base::PathErrno("lstat", path, err);
    if (err == ENOENT) return error.WithKind(kNotFound);
    return error;
  }
  return Judge(info);
}

}  // namespace filetrust
