// Where log lines go: a Writer, and the log File with the few file-system calls the logger makes.
// Paths are UTF-8 text. Errors read like "open <path>: <reason>".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace common::logging {

// A sink of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` (one call of the operating system where it can) and returns its size,
  // or the error that stopped it.
  virtual base::Result<size_t> Write(std::string_view data) = 0;
};

// An open log file. Write and Close must not run at the same time; the logger calls both under
// its write lock.
class File : public Writer {
 public:
  // Closes the file; a second Close (and any later Write) fails with "file already closed".
  virtual base::Status Close() = 0;
  // The path the file was opened under.
  virtual const std::string& Name() const = 0;
};

// The process's standard error as a Writer (unbuffered).
std::shared_ptr<Writer> StderrWriter();

// How OpenFile opens: one of the access modes plus any of the other flags.
enum OpenFlag : unsigned {
  kWriteOnly = 1u << 0,
  kReadWrite = 1u << 1,
  kCreate = 1u << 2,    // create the file when it is missing
  kTruncate = 1u << 3,  // empty an existing file
  kAppend = 1u << 4,    // every write goes to the end of the file
};

// Opens `path` with `flags` (OpenFlag bits); a created file gets the permission bits `perm`
// (on Windows: read-only when `perm` lacks the owner's write bit). Writes are unbuffered. On
// Windows the file stays renamable and deletable by others while open.
base::Result<std::shared_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                             uint32_t perm);

// Opens the service's log file `path` for appending. The service runs as the system account and its
// log lies in a folder that others can write to, so nothing found at the name is trusted blindly: a
// link is never followed, and what filetrust::Distrust refuses there (or what is no plain file) is
// renamed to "<path>.untrusted-<n>" (the first n from 1 whose name is free) and a new file takes its
// place, beginning with the line "Log file moved aside to <aside>: <reason>.". A new file is created
// exclusively with owner-only access (filetrust::Access::kOwnerOnly). The open never waits (a FIFO
// at the name is moved aside). Errors: "open <path>: <reason>", "rename <path> <aside>: <reason>".
base::Result<std::shared_ptr<File>> OpenLogFile(const std::string& path);

// The first line of a log file that replaced one moved aside.
std::string MovedAsideLine(const std::string& aside, const std::string& reason);

// The size in bytes of the file at `path`, or the error of reading its status.
base::Result<int64_t> StatSize(const std::string& path);

// Renames `from` to `to`, replacing an existing `to`.
base::Status RenameFile(const std::string& from, const std::string& to);

// Deletes the file at `path`.
base::Status RemoveFile(const std::string& path);

}  // namespace common::logging
