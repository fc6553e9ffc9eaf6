// The security descriptors that WriteNewFile gives the files it creates on Windows.
#pragma once

#include <windows.h>

#include <memory>

#include "common/base/error.h"
#include "internal/platform/files.h"

namespace platform {

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using ScopedSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// A new self-relative security descriptor for a file of `access` (see FileAccess); fails with the
// system's text when it cannot be built.
base::Result<ScopedSecurityDescriptor> NewFileSecurityDescriptor(FileAccess access);

}  // namespace platform
