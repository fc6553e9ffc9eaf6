#include "services/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "common/base/panic.h"

namespace services {
namespace {

TEST(BackgroundTasks, DestructionWaitsForTheJobsStillRunning) {
  std::atomic<int> finished = 0;
  {
    BackgroundTasks tasks;
    for (int i = 0; i < 3; ++i) {
      tasks.Start([&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 3);
}

TEST(BackgroundTasks, WhatAJobThrowsEndsOnlyThatJob) {
  std::atomic<int> finished = 0;
  {
    BackgroundTasks tasks;
    tasks.Start([] { throw base::Panic("upload blew up"); });
    tasks.Start([] { throw std::runtime_error("no file"); });
    tasks.Start([] { throw 42; });
    tasks.Start([&finished] { ++finished; });
  }
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace services
