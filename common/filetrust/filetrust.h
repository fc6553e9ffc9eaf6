// What the service, which runs as the system account, trusts of the files and folders it finds in
// places that other accounts can write to (the common application data folder, the Windows
// temporary folder): a link is never followed, and only the system account, the Administrators
// group or the service's own account may own what it reads or writes there.
#pragma once

#include <optional>
#include <string>

#include "common/base/error.h"

namespace filetrust {

// The kind of the error of Distrust for a path where nothing is.
inline constexpr const char* kNotFound = "path-not-found";

// Who may use what the service creates.
enum class Access {
  // POSIX mode 0600. Windows: a protected DACL (nothing inherited) granting full control to SYSTEM
  // and the Administrators group only.
  kOwnerOnly,
  // POSIX mode 0644. Windows: a protected DACL granting full control to SYSTEM and the
  // Administrators group, and read access to the Users group.
  kReadableByAll,
  // A folder, POSIX mode 0755. Windows: a protected DACL granting full control to SYSTEM and the
  // Administrators group and read and execute to the Users group, inherited by everything in it.
  kProtectedFolder,
};

// Why the entry at `path` is not to be trusted as the service's own, looked at without following
// it: "it is a link" (a POSIX symbolic link, a Windows reparse point), "it has <n> names" (a file
// with hard links, whose writes land in another file too) or "it is owned by <owner>" (anyone but
// root, SYSTEM, the Administrators group or this process's own account); none when it may be
// trusted. Errors: "lstat <path>: <reason>" (Windows: "open <path>: <reason>"), of kind kNotFound
// when nothing is there.
base::Result<std::optional<std::string>> Distrust(const std::string& path);

}  // namespace filetrust
