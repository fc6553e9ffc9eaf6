#include "internal/service/directives/status.h"

#include <gtest/gtest.h>

#include "internal/service/directives/sync.h"

namespace directives {
namespace {

TEST(CodeName, NamesEveryStandardCodeAndNumbersTheRest) {
  const std::vector<std::string> names = {
      "OK",       "Canceled",          "Unknown",       "InvalidArgument", "DeadlineExceeded",
      "NotFound", "AlreadyExists",     "PermissionDenied", "ResourceExhausted",
      "FailedPrecondition", "Aborted", "OutOfRange",    "Unimplemented",   "Internal",
      "Unavailable", "DataLoss",       "Unauthenticated"};
  for (size_t code = 0; code < names.size(); ++code) EXPECT_EQ(CodeName(code), names[code]);
  EXPECT_EQ(CodeName(17), "Code(17)");
  EXPECT_EQ(CodeName(-1), "Code(-1)");
}

TEST(StatusError, CarriesTheCodeAndTheTextOfAFailedCall) {
  base::Error err = StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"));
  EXPECT_EQ(err.message(), "rpc error: code = Unavailable desc = connection refused");
  EXPECT_EQ(err.FindCode(), 14);
}

TEST(ErrorHandoff, HandsAnErrorOverOrWithdrawsItWhenStopped) {
  ErrorHandoff handoff;
  std::stop_source run;
  std::thread sender([&] { EXPECT_TRUE(handoff.Send(base::Error("lost"), run.get_token())); });
  auto got = handoff.Receive(run.get_token());
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->message(), "lost");

  // Nobody receives once the run has ended: the sender gives up instead of waiting forever.
  std::thread late([&] { EXPECT_FALSE(handoff.Send(base::Error("late"), run.get_token())); });
  run.request_stop();
  late.join();
  EXPECT_FALSE(handoff.Receive(run.get_token()).has_value());
}

}  // namespace
}  // namespace directives
