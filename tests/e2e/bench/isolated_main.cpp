// The entry of the end-to-end test programs: the tests run in a private namespace (see
// private_host.h), each program, and under CTest each test, in one of its own. Where the
// namespace cannot be made they are skipped, with the reason, rather than run on ports and
// process names that other runs share.
#include <gtest/gtest.h>

#include "tests/e2e/bench/private_host.h"

namespace {

class SkipEverything : public ::testing::Environment {
 public:
  explicit SkipEverything(std::string reason) : reason_(std::move(reason)) {}
  void SetUp() override { GTEST_SKIP() << "end-to-end tests need a private namespace: " << reason_; }

 private:
  std::string reason_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::string problem = e2e::EnterPrivateHost(); !problem.empty()) {
    ::testing::AddGlobalTestEnvironment(new SkipEverything(problem));
  }
  return RUN_ALL_TESTS();
}
