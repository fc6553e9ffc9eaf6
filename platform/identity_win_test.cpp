/*
 * Checks only the form of the results, since the actual host and account differ by machine.
 */
#include <gtest/gtest.h>

#include "platform/identity.h"

namespace platform {
namespace {

TEST(Identity, HostNameIsRead) { EXPECT_FALSE(HostName().empty()); }

TEST(Identity, CurrentAccountIsASidAndADomainQualifiedName) {
  auto account = CurrentAccount();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->id.rfind("S-1-", 0), 0u) << account->id;
  const size_t slash = account->name.find('\\');
  ASSERT_NE(slash, std::string::npos) << account->name;
  EXPECT_GT(slash, 0u) << account->name;
  // Together with the check above, this requires text on both sides of the backslash.
  EXPECT_LT(slash + 1, account->name.size()) << account->name;
}

}  // namespace
}  // namespace platform
