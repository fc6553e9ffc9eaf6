/*
 * Compares the host name and account with what the system reports through other calls.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/identity.h"

namespace platform {
namespace {

TEST(Identity, HostNameIsTheKernelsNodeName) {
  utsname uts{};
  ASSERT_EQ(uname(&uts), 0);
  EXPECT_EQ(HostName(), uts.nodename);
}

TEST(Identity, CurrentAccountIsTheProcessUser) {
  // getpwuid keeps its result in static storage, whereas CurrentAccount uses getpwuid_r with its
  // own buffer.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  auto account = CurrentAccount();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->id, std::to_string(getuid()));
  EXPECT_EQ(account->name, pw->pw_name);
}

}  // namespace
}  // namespace platform
