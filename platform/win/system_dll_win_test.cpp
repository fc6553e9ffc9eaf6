#include "platform/win/system_dll.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SystemDll, FindsExportedFunctionsByName) {
  SystemDll kernel32(L"kernel32.dll");
  SystemDllFunction<decltype(::GetCurrentProcessId)> get_pid(kernel32, "GetCurrentProcessId");
  ASSERT_NE(get_pid.Get(), nullptr);
  EXPECT_EQ(get_pid.Get()(), ::GetCurrentProcessId());
}

TEST(SystemDll, MissingFunctionOrDllGivesNull) {
  SystemDll kernel32(L"kernel32.dll");
  SystemDllFunction<decltype(::GetCurrentProcessId)> missing(kernel32, "NoSuchFunctionHere");
  EXPECT_EQ(missing.Get(), nullptr);

  SystemDll absent(L"no-such-library-here.dll");
  SystemDllFunction<decltype(::GetCurrentProcessId)> from_absent(absent, "GetCurrentProcessId");
  EXPECT_EQ(from_absent.Get(), nullptr);
}

}  // namespace
}  // namespace platform
