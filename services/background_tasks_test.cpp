#include "services/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <utility>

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

TEST(BackgroundTasks, AJobWithoutAThreadIsAnErrorAndTheNextOneRuns) {
  std::atomic<int> ran = 0;
  bool refuse = true;
  {
    BackgroundTasks tasks([&refuse](std::function<void()> body) -> base::Result<std::thread> {
      if (std::exchange(refuse, false)) return base::Error("cannot start a thread: Resource temporarily unavailable");
      return std::thread(std::move(body));
    });
    base::Status refused = tasks.Start([&ran] { ++ran; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), "cannot start a thread: Resource temporarily unavailable");
    EXPECT_EQ(tasks.Start([&ran] { ++ran; }), std::nullopt);
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace services
