#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/base/format.h"
#include "common/base/oserror.h"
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
