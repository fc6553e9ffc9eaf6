// Saving on Windows: the new file replaces what was at the name.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/service/config/test_dir.h"
#include "internal/utility/jsonfile.h"

namespace utility {
namespace {

TEST(SaveJSONFileWin, ANewFileReplacesAnEarlierOneWithASecondName) {
  config::TestDir dir;
  const std::string other = dir.Write("elsewhere", "untouched");
  const std::string path = dir.Path("t.json");
  ASSERT_TRUE(::CreateHardLinkA(path.c_str(), other.c_str(), nullptr));
  ASSERT_FALSE(SaveJSONFile(path, {{"a", "b"}}));
  EXPECT_EQ(ReadJSONFile(path).value(), (StringTable{{"a", "b"}}));
  std::ifstream in(other);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "untouched");
}

}  // namespace
}  // namespace utility
