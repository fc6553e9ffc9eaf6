#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/filetrust/filetrust.h"
#include "common/filetrust/filetrust_posix.h"
#include "common/log/file.h"

namespace common::logging {

namespace {

// Writes all of `data` to `fd`, retrying interrupted and partial writes.
base::Result<size_t> WriteAll(int fd, std::string_view data, std::string_view name) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::PathErrno("write", name, errno);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

class FdFile : public File {
 public:
  FdFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FdFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  base::Result<size_t> Write(std::string_view data) override {
    if (fd_ < 0) return base::Errorf("write %s: file already closed", name_);
    return WriteAll(fd_, data, name_);
  }

  base::Status Close() override {
    if (fd_ < 0) return base::Errorf("close %s: file already closed", name_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return base::PathErrno("close", name_, errno);
    return std::nullopt;
  }

  const std::string& Name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
};

// Why the open log file `fd` must not be written: no plain file, or what Judge finds.
std::optional<std::string> Distrust(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::string("its status cannot be read");
  if (!S_ISREG(info.st_mode)) return std::string("it is not a plain file");
  return filetrust::Judge(info);
}

// Renames `path` to the first free "<path>.untrusted-<n>"; that name.
base::Result<std::string> MoveAside(const std::string& path) {
  for (int n = 1;; ++n) {
    std::string aside = base::Sprintf("%s.untrusted-%d", path, n);
    struct stat info;
    if (::lstat(aside.c_str(), &info) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) return base::PathErrno("rename", path + " " + aside, errno);
    return aside;
  }
}

class StderrSink : public Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    return WriteAll(STDERR_FILENO, data, "/dev/stderr");
  }
};

}  // namespace

std::shared_ptr<Writer> StderrWriter() {
  static const std::shared_ptr<Writer> writer = std::make_shared<StderrSink>();
  return writer;
}

base::Result<std::shared_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                             uint32_t perm) {
  int oflags = O_CLOEXEC | ((flags & kReadWrite) != 0   ? O_RDWR
                            : (flags & kWriteOnly) != 0 ? O_WRONLY
                                                        : O_RDONLY);
  if ((flags & kCreate) != 0) oflags |= O_CREAT;
  if ((flags & kTruncate) != 0) oflags |= O_TRUNC;
  if ((flags & kAppend) != 0) oflags |= O_APPEND;
  int fd;
  do {
    fd = ::open(path.c_str(), oflags, static_cast<mode_t>(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::PathErrno("open", path, errno);
  return std::shared_ptr<File>(std::make_shared<FdFile>(fd, path));
}

base::Result<std::shared_ptr<File>> OpenLogFile(const std::string& path) {
  std::string first_line;
  // A name that changes under the open (made or replaced by someone else) is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_NONBLOCK: a FIFO at the name must not hold the open up; it is cleared for a plain file.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::optional<std::string> reason;
    if (fd >= 0) {
      reason = Distrust(fd);
      if (!reason) {
        ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
        return std::shared_ptr<File>(std::make_shared<FdFile>(fd, path));
      }
      ::close(fd);
    } else if (errno == ELOOP || errno == ENXIO) {
      // ENXIO: a FIFO without a reader.
      reason = errno == ELOOP ? "it is a link" : "it is not a plain file";
    } else if (errno == ENOENT) {
      const mode_t mode = filetrust::ModeOf(filetrust::Access::kOwnerOnly);
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return base::PathErrno("open", path, errno);
      auto file = std::make_shared<FdFile>(fd, path);
      if (!first_line.empty()) (void)file->Write(first_line);
      return std::shared_ptr<File>(file);
    } else {
      return base::PathErrno("open", path, errno);
    }
    base::Result<std::string> aside = MoveAside(path);
    if (!aside) return std::move(aside).error();
    first_line = MovedAsideLine(*aside, *reason);
  }
  return base::Errorf("open %s: the name keeps changing", path);
}

base::Result<int64_t> StatSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::PathErrno("stat", path, errno);
  return static_cast<int64_t>(st.st_size);
}

base::Status RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::PathErrno("rename", from + " " + to, errno);
  }
  return std::nullopt;
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::PathErrno("remove", path, errno);
  return std::nullopt;
}

}  // namespace common::logging
