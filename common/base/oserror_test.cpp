#include "common/base/oserror.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PathError, ReadsLikeAFileSystemError) {
  EXPECT_EQ(PathErrno("open", "/x/y.json", ENOENT).message(),
            "open /x/y.json: no such file or directory");
  EXPECT_EQ(PathErrno("mkdir", "/x", ENOTDIR).message(), "mkdir /x: not a directory");
  EXPECT_EQ(PathErrno("open", "/root/f", EACCES).message(), "open /root/f: permission denied");
}

}  // namespace
}  // namespace base
