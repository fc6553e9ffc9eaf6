// The Windows side of CheckInstallLocation, with the reading of a security descriptor as a seam:
// Wine keeps none of files, so tests hand it descriptors made from SDDL.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/base/error.h"

namespace svcmgr {

// The rights that let a holder change a program file: write or append its content, change its
// access or owner, delete it (generic rights mapped to file rights).
inline constexpr ACCESS_MASK kFileChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE;
// The rights that let a holder change a folder: add files or folders, delete what it holds, change
// its access or owner, delete it.
inline constexpr ACCESS_MASK kFolderChangeRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | DELETE;

// The first of "Users", "Authenticated Users" and "Everyone" to whom the DACL of `descriptor`
// grants any of `rights`, or none. Entries are taken in their order (an earlier deny of a right
// stands), entries that only pass to children are skipped, and a missing DACL grants all.
std::optional<std::string> StandardUsersWhoCanChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights);

struct LocalFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using OwnedDescriptor = std::unique_ptr<void, LocalFree>;

// Reads the security descriptor (with its DACL) of the file or folder at `path`.
using DescriptorReader = std::function<base::Result<OwnedDescriptor>(const std::string& path)>;

// CheckInstallLocation with the descriptors from `read`.
base::Status CheckInstallLocationWith(const std::string& exe_path, const DescriptorReader& read);

}  // namespace svcmgr
