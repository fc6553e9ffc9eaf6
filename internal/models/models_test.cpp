#include "internal/models/models.h"

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(ModelsTest, EmptyMembersAreLeftOut) {
  EXPECT_EQ(Marshal(EndReason{}), "{}");
  EXPECT_EQ(Marshal(System{}), "{}");
  EXPECT_EQ(Marshal(User{}), "{}");
  EXPECT_EQ(Marshal(RASession{}), "{}");
  // Master writes both members even when they are empty.
  EXPECT_EQ(Marshal(Master{}), R"({"systemInfo":{},"userInfo":{}})");
  RASession with_reason;
  with_reason.EndReason = EndReason{};
  EXPECT_EQ(Marshal(with_reason), R"({"endReason":{}})");
}

TEST(ModelsTest, MembersComeInDeclarationOrder) {
  RASession session{
      .ID = "s-1",
      .EndReason = EndReason{.Code = 305, .Message = "Failed to launch the app on the device"},
      .Master = Master{.SystemInfo = {.Hostname = "pc-7", .Serialno = "SN42"},
                       .UserInfo = {.ID = "S-1-5-18", .Name = "NT AUTHORITY\\SYSTEM"}},
      .Status = "ended",
  };
  EXPECT_EQ(Marshal(session),
            R"({"id":"s-1","endReason":{"code":305,"message":"Failed to launch the app on the device"},)"
            R"("master":{"systemInfo":{"hostname":"pc-7","serialno":"SN42"},)"
            R"("userInfo":{"id":"S-1-5-18","name":"NT AUTHORITY\\SYSTEM"}},"status":"ended"})");
}

TEST(ModelsTest, PartiallyFilledRecords) {
  EXPECT_EQ(Marshal(EndReason{4294967295u, ""}), R"({"code":4294967295})");
  EXPECT_EQ(Marshal(EndReason{0, "m"}), R"({"message":"m"})");
  EXPECT_EQ(Marshal(System{"", "x"}), R"({"serialno":"x"})");
  EXPECT_EQ(Marshal(User{"", "3"}), R"({"name":"3"})");
}

TEST(ModelsTest, StringsAreEscaped) {
  EXPECT_EQ(Marshal(User{.ID = "a\"b", .Name = "<&>\n"}),
            R"({"id":"a\"b","name":"\u003c\u0026\u003e\n"})");
}

}  // namespace
}  // namespace models
