/*
 * Exercises RegistryKey on the real registry, with a key made for the test; creating it needs
 * write access to HKEY_LOCAL_MACHINE.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace platform {
namespace {

constexpr const wchar_t* kTestKey = L"SOFTWARE\\DEDAruPlatformTest";

// Stores 3 directly through the API, overwrites it with 1 through RegistryKey, then reads it back
// through the first handle, so the class is not checked against itself.
TEST(RegistryKey, SetDwordOverwritesAnExistingValue) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD three = 3;
  ASSERT_EQ(::RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), sizeof three),
            ERROR_SUCCESS);

  {
    // The inner scope destroys this key before the value is read and the test key deleted.
    auto opened = RegistryKey::OpenLocalMachineForSet("SOFTWARE\\DEDAruPlatformTest");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_FALSE(opened->SetDword("Value", 1).has_value());
  }
  DWORD value = 0, size = sizeof value;
  // Accepts REG_DWORD only, so a value written with another type would fail here.
  EXPECT_EQ(::RegGetValueW(key, nullptr, L"Value", RRF_RT_REG_DWORD, nullptr, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  ::RegCloseKey(key);
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTestKey);
}

// Neither part of this path is expected to exist, and opening must not create it.
TEST(RegistryKey, OpeningAMissingKeyFailsWithTheSystemText) {
  auto opened = RegistryKey::OpenLocalMachineForSet("SOFTWARE\\DEDAruNoSuchKey\\Anywhere");
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().message().empty());
}

}  // namespace
}  // namespace platform
