// The POSIX side of filetrust: the judgement of an entry's status, for callers that hold it open.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/filetrust/filetrust.h"

namespace filetrust {

// Why an entry with the status `info` (from lstat or fstat) is not to be trusted (see Distrust).
std::optional<std::string> Judge(const struct stat& info);

// The permission bits of `access`.
mode_t ModeOf(Access access);

}  // namespace filetrust
