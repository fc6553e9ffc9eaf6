#include "internal/svcmgr/mgr.h"

namespace svcmgr {

base::Result<std::unique_ptr<MgrInterface>> ConnectMgr() {
  return base::Error("Windows services are not supported on this platform");
}

}  // namespace svcmgr
