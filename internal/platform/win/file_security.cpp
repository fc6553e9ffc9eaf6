#include "internal/platform/win/file_security.h"

#include <sddl.h>

#include "internal/platform/win/win_error.h"

namespace platform {

base::Result<ScopedSecurityDescriptor> NewFileSecurityDescriptor(FileAccess access) {
  // D:P  a protected DACL: nothing is inherited from the folder.
  // FA   full access, FR generic read; SY SYSTEM, BA Administrators, BU Users.
  const wchar_t* sddl = access == FileAccess::kOwnerOnly ? L"D:P(A;;FA;;;SY)(A;;FA;;;BA)"
                                                         : L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return WinError(::GetLastError());
  }
  return ScopedSecurityDescriptor(descriptor);
}

}  // namespace platform
