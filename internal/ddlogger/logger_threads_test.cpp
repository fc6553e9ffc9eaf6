#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "internal/ddlogger/logger.h"
#include "internal/ddlogger/test_fixture.h"

namespace ddlogger {
namespace {

// Threads log and change fields at once, some through the shared logger itself, some through
// copies taken from a context; every record must carry exactly the fields its thread set, and
// each thread's records must arrive in the order they were made.
TEST_F(ShippingLoggerTest, ThreadsLogAndChangeFieldsThroughSharedLoggerAndCopies) {
  CacheToken("t");
  auto logger = Make();
  base::Context ctx = NewContext(base::Context(), *logger);
  constexpr int kThreads = 6;
  constexpr int kRecords = 15;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::optional<Logger> copy;
      if (t % 2 == 0) copy = FromContext(ctx);
      Logger& log = copy ? *copy : *logger;
      const std::string name = "thread_" + std::to_string(t);
      for (int i = 0; i < kRecords; ++i) {
        const std::string message = name + " record " + std::to_string(i);
        log.WithFields({{name, std::to_string(i)}});
        if (i % 3 == 0) {
          log.Error(message, base::Error(name));
        } else {
          log.Info(message);
        }
        log.ClearFields({name});
        Logger another(log);
        another.CurrentFields();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Delivered(*logger);

  for (const auto& post : RequestsTo(kIntakePath)) EXPECT_EQ(post.status, 202);
  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), size_t(kThreads * kRecords));
  std::map<std::string, int> next;  // per thread: the index its next record must have
  for (const auto& item : items) {
    std::string message = item["message"];
    std::string name = message.substr(0, message.find(' '));
    std::string index = message.substr(message.rfind(' ') + 1);
    EXPECT_EQ(std::stoi(index), next[name]++) << "out of order: " << item.dump();
    EXPECT_EQ(item[name], index) << item.dump();
    bool with_error = std::stoi(index) % 3 == 0;
    EXPECT_EQ(item["level"], with_error ? "error" : "info") << item.dump();
    if (with_error) {
      EXPECT_EQ(item["error"], name) << item.dump();
    } else {
      EXPECT_FALSE(item.contains("error")) << item.dump();
    }
  }
  Fields left = logger->CurrentFields();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left.count("level"), 1u);
  EXPECT_TRUE(file_out_->Lines().empty());
}

}  // namespace
}  // namespace ddlogger
