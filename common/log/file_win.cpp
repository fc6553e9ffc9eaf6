#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/filetrust/filetrust_win.h"
#include "common/log/file.h"

namespace common::logging {

namespace {

using filetrust::Wide;

// "<op> <path>: <reason>" for the Win32 error `code` captured at the failing call.
base::Error OsError(std::string_view op, std::string_view path, DWORD code) { return filetrust::Win32Error(op, path, code); }

base::Result<size_t> WriteAll(HANDLE h, std::string_view data, std::string_view name) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) {
      return OsError("write", name, GetLastError());
    }
    done += written;
  }
  return done;
}

class HandleFile : public File {
 public:
  HandleFile(HANDLE h, std::string name) : h_(h), name_(std::move(name)) {}
  ~HandleFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleFile(const HandleFile&) = delete;
  HandleFile& operator=(const HandleFile&) = delete;

  base::Result<size_t> Write(std::string_view data) override {
    if (h_ == INVALID_HANDLE_VALUE) return base::Errorf("write %s: file already closed", name_);
    return WriteAll(h_, data, name_);
  }

  base::Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return base::Errorf("close %s: file already closed", name_);
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return OsError("close", name_, GetLastError());
    return std::nullopt;
  }

  const std::string& Name() const override { return name_; }

 private:
  HANDLE h_;
  std::string name_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why the open log file `h` must not be written: a folder, or what filetrust::Judge finds.
base::Result<std::optional<std::string>> Distrust(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return OsError("GetFileInformationByHandle", path, GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::optional<std::string>("it is not a plain file");
  return filetrust::Judge(h, path);
}

// Renames `path` (the link itself, when it is one) to the first free "<path>.untrusted-<n>".
base::Result<std::string> MoveAside(const std::string& path) {
  for (int n = 1;; ++n) {
    std::string aside = base::Sprintf("%s.untrusted-%d", path, n);
    if (MoveFileExW(Wide(path).c_str(), Wide(aside).c_str(), 0)) return aside;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return OsError("rename", path + " " + aside, code);
  }
}

class StderrSink : public Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    return WriteAll(GetStdHandle(STD_ERROR_HANDLE), data, "stderr");
  }
};

}  // namespace

std::shared_ptr<Writer> StderrWriter() {
  static const std::shared_ptr<Writer> writer = std::make_shared<StderrSink>();
  return writer;
}

base::Result<std::shared_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                             uint32_t perm) {
  DWORD access = GENERIC_READ;
  if ((flags & (kWriteOnly | kReadWrite)) != 0) {
    access = (flags & kAppend) != 0 ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    if ((flags & kReadWrite) != 0) access |= GENERIC_READ;
  }
  DWORD disposition = OPEN_EXISTING;
  bool create = (flags & kCreate) != 0;
  bool truncate = (flags & kTruncate) != 0;
  if (create && truncate) {
    disposition = CREATE_ALWAYS;
  } else if (create) {
    disposition = OPEN_ALWAYS;
  } else if (truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  DWORD attrs = (perm & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(Wide(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
  return std::shared_ptr<File>(std::make_shared<HandleFile>(h, path));
}

base::Result<std::shared_ptr<File>> OpenLogFile(const std::string& path) {
  std::string first_line;
  const DWORD access = FILE_APPEND_DATA | SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES;
  // A name that changes under the open (made or replaced by someone else) is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened as itself, never followed.
    HANDLE h = CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::optional<std::string> reason;
    if (h != INVALID_HANDLE_VALUE) {
      auto distrust = Distrust(h, path);
      if (!distrust) {
        CloseHandle(h);
        return std::move(distrust).error();
      }
      if (!*distrust) return std::shared_ptr<File>(std::make_shared<HandleFile>(h, path));
      CloseHandle(h);
      reason = std::move(*distrust);
    } else if (const DWORD code = GetLastError(); code == ERROR_FILE_NOT_FOUND) {
      auto descriptor = filetrust::NewSecurityDescriptor(filetrust::Access::kOwnerOnly);
      if (!descriptor.ok()) return base::Errorf("open %s: %s", path, descriptor.error());
      SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
      // CREATE_NEW: the descriptor applies only to a file that this call makes.
      h = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, &attributes, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD create_code = GetLastError();
        if (create_code == ERROR_FILE_EXISTS) continue;
        return OsError("open", path, create_code);
      }
      auto file = std::make_shared<HandleFile>(h, path);
      if (!first_line.empty()) (void)file->Write(first_line);
      return std::shared_ptr<File>(file);
    } else {
      return OsError("open", path, code);
    }
    base::Result<std::string> aside = MoveAside(path);
    if (!aside) return std::move(aside).error();
    first_line = MovedAsideLine(*aside, *reason);
  }
  return base::Errorf("open %s: the name keeps changing", path);
}

base::Result<int64_t> StatSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return OsError("stat", path, GetLastError());
  }
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
}

base::Status RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return OsError("rename", from + " " + to, GetLastError());
  }
  return std::nullopt;
}

base::Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(Wide(path).c_str())) return OsError("remove", path, GetLastError());
  return std::nullopt;
}

}  // namespace common::logging
