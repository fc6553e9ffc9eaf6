#include "platform/win/unique_handle.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// An event handle that the test owns; GetHandleInformation tells whether it is still open.
HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueHandle, ClosesOnceWhenOwnerGoesAway) {
  HANDLE raw = NewEvent();
  ASSERT_NE(raw, nullptr);
  {
    ScopedHandle owner(raw);
    ScopedHandle moved(std::move(owner));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueHandle, ResetAndReleaseTransferOwnership) {
  HANDLE first = NewEvent();
  HANDLE second = NewEvent();
  ScopedHandle owner(first);
  owner.reset(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));

  HANDLE released = owner.release();
  EXPECT_EQ(released, second);
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(IsOpen(second));
  ::CloseHandle(second);

  ScopedHandle failed(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(failed.valid());
}

}  // namespace
}  // namespace platform
