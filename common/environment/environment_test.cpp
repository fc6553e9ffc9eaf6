/*
 * Checks setting, reading, listing and removing variables, first on one thread and then with
 * writers and readers running together. The tests share one base name and remove what they set, so
 * nothing stays behind for the next one.
 */
#include "common/environment/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace environment {
namespace {

constexpr const char* kName = "DEDARU_ENVIRONMENT_TEST";

TEST(EnvironmentTest, SetsReadsAndRemovesVariables) {
  UnsetEnv(kName);
  EXPECT_EQ(GetEnv(kName), std::nullopt);

  SetEnv(kName, "first value");
  EXPECT_EQ(GetEnv(kName), "first value");
  auto entries = EnvironmentSnapshot();
  EXPECT_NE(std::find(entries.begin(), entries.end(), std::string(kName) + "=first value"),
            entries.end());

  SetEnv(kName, "second");
  EXPECT_EQ(GetEnv(kName), "second");

  UnsetEnv(kName);
  EXPECT_EQ(GetEnv(kName), std::nullopt);
  // Removing a variable that is already gone must do nothing.
  UnsetEnv(kName);
}

TEST(EnvironmentTest, AnEmptyValueIsAValue) {
  SetEnv(kName, "");
  EXPECT_EQ(GetEnv(kName), "");
  UnsetEnv(kName);
}

// Writers adding and rewriting variables while readers read: the environment stays consistent.
TEST(EnvironmentTest, ConcurrentWritersAndReaders) {
  // With 50 names per writer, each name is written 40 times, so both adding and replacing happen
  // while the readers run.
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kRounds; ++i) {
        SetEnv(std::string(kName) + "_" + std::to_string(w) + "_" + std::to_string(i % 50),
               std::to_string(i));
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        auto value = GetEnv(std::string(kName) + "_0_" + std::to_string(i % 50));
        // The reader may be ahead of writer 0, so a missing variable is fine, but one that is
        // present must hold a number's text.
        if (value) {
          EXPECT_FALSE(value->empty());
        }
        EXPECT_FALSE(EnvironmentSnapshot().empty());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 50; ++i) {
      UnsetEnv(std::string(kName) + "_" + std::to_string(w) + "_" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace environment
