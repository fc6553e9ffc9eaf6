/*
 * File-system calls on POSIX, with errno turned into errors that name the operation and path.
 * Folders are made one path element at a time from the top, so an error names the element that
 * failed. The protected variant also checks each folder before going below it. New files are made
 * by removing the old entry and creating another exclusively.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/base/oserror.h"
#include "common/filetrust/filetrust_posix.h"
#include "platform/files.h"
#include "platform/folder_names.h"

namespace platform {

namespace {

constexpr mode_t kFolderMode = 0755;

mode_t ModeFor(FileAccess access) { return filetrust::ModeOf(access); }

}  // namespace

UniqueFile OpenFile(const std::string& path, const char* mode) { return UniqueFile(std::fopen(path.c_str(), mode)); }

base::Result<bool> PathExists(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  // stat follows links, so a link whose target is missing counts as absent too.
  if (errno == ENOENT) return false;
  return base::PathErrno("stat", path, errno);
}

base::Status MakeDirectories(const std::string& path) {
  std::filesystem::path prefix;
  for (const auto& part : std::filesystem::path(path)) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kFolderMode) == 0) continue;
    int err = errno;
    // errno is saved first because later calls may change it. EEXIST says only that the name is
    // taken, so the stat below finds out whether it is a folder; a link to a folder passes.
    if (err != EEXIST) return base::PathErrno("mkdir", prefix.string(), err);
    struct stat info;
    if (::stat(prefix.c_str(), &info) != 0) return base::PathErrno("mkdir", prefix.string(), errno);
    if (!S_ISDIR(info.st_mode)) return base::PathErrno("mkdir", prefix.string(), ENOTDIR);
  }
  return std::nullopt;
}

base::Status MakeProtectedFolders(const std::string& root, const std::string& relative) {
  std::string path = root;
  for (const std::string& name : FolderNames(relative)) {
    path += "/" + name;
    base::Result<std::optional<std::string>> distrust = filetrust::Distrust(path);
    if (!distrust && distrust.error().HasKind(filetrust::kNotFound)) {
      const mode_t mode = filetrust::ModeOf(filetrust::Access::kProtectedFolder);
      // EEXIST means that another process made the entry after the check above. That is no failure
      // yet.
      if (::mkdir(path.c_str(), mode) == 0) {
        // Exactly the folder mode, whatever the umask.
        if (::chmod(path.c_str(), mode) != 0) return base::PathErrno("mkdir", path, errno);
      } else if (errno != EEXIST) {
        return base::PathErrno("mkdir", path, errno);
      }
      // Checked again whoever made it, so an entry that appeared in between is judged like one
      // found at the start.
      distrust = filetrust::Distrust(path);
    }
    if (!distrust) return std::move(distrust).error();
    if (*distrust) return RefusedFolder(path, **distrust);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return RefusedFolder(path, "it is not a folder");
  }
  return std::nullopt;
}

base::Status WriteNewFile(const std::string& path, std::string_view content, FileAccess access) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::PathErrno("remove", path, errno);
  // O_EXCL: the file is ours from its creation, with its mode; a file or link that appeared since
  // the unlink makes the open fail rather than be written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ModeFor(access));
  if (fd < 0) return base::PathErrno("open", path, errno);
  // write may take only part of the content, so the loop drops what was written and goes on. Empty
  // content leaves an empty file.
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      // A signal interrupted the call before it wrote anything; try again.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return base::PathErrno("write", path, err).WithKind(kNewFileWriteFailed);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return base::PathErrno("close", path, errno).WithKind(kNewFileWriteFailed);
  return std::nullopt;
}

}  // namespace platform
