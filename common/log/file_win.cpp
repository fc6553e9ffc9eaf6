#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "common/log/file.h"

namespace common::logging {

namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// "<op> <path>: <reason>" for the Win32 error `code` captured at the failing call.
base::Error OsError(std::string_view op, std::string_view path, DWORD code) {
  return base::PathError(op, path, std::error_code(static_cast<int>(code), std::system_category()));
}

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
