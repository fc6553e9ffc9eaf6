#include "internal/svcmgr/install_location.h"

namespace svcmgr {

base::Status CheckInstallLocation(const std::string&) { return std::nullopt; }

}  // namespace svcmgr
