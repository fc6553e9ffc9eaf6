#include "internal/service/system/launch.h"

#include <gtest/gtest.h>

namespace winsystem {
namespace {

TEST(CreateEnvBlock, EntriesEndedByNulThenOneMore) {
  struct Case {
    std::vector<std::string> entries;
    std::u16string want;
  } cases[] = {
      {{}, std::u16string(2, u'\0')},
      {{"A=1"}, std::u16string(u"A=1\0\0", 5)},
      {{"ipctoken=abc", "ddClientToken="}, std::u16string(u"ipctoken=abc\0ddClientToken=\0\0", 29)},
      {{"N=caf\xc3\xa9"}, std::u16string(u"N=caf\u00e9\0\0", 8)},
  };
  for (const auto& c : cases) {
    auto block = createEnvBlock(c.entries);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(*block, c.want);
  }
}

TEST(CreateEnvBlock, RefusesAnEntryWithANul) {
  auto block = createEnvBlock({"A=1", std::string("B=x\0y", 5)});
  ASSERT_FALSE(block.ok());
  EXPECT_EQ(block.error().message(), "invalid value");
}

}  // namespace
}  // namespace winsystem
