#include "common/log/file_ops.h"

namespace common::logging {

FileOps& RotationFileOps() {
  static FileOps ops;
  return ops;
}

}  // namespace common::logging
