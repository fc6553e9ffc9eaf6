#include <fstream>
#include <iterator>

#include "common/base/format.h"
#include "internal/platform/sysroot.h"
#include "internal/service/config/bios_serial.h"

namespace config {

base::Result<std::string> QueryBiosSerial() {
  std::string path = platform::SysRoot() + "/sys/class/dmi/id/product_serial";
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("wmic stand-in: cannot read %s", path);
  std::string serial((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return "SerialNumber  \n" + serial;
}

}  // namespace config
