#include "internal/ddlogger/sender.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "internal/ddlogger/client_token.h"
#include "internal/ddlogger/logger.h"
#include "internal/ddlogger/test_fixture.h"

namespace ddlogger {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Records made while a post is on its way wait and go together in the next post, in the order
// made, each with the fields as they were at its call.
TEST_F(ShippingLoggerTest, RecordsMadeDuringAPostGoTogetherInOrderWithTheirFields) {
  CacheToken("t");
  sim_.Script("POST /api/v2/logs", {DelayAnswer(milliseconds(1000))});
  auto logger = Make();
  constexpr int kRecords = 6;
  for (int i = 0; i < kRecords; ++i) {
    logger->WithFields({{"step", std::to_string(i)}});
    logger->Info("record " + std::to_string(i));
  }
  logger->ClearFields({"step"});
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  EXPECT_LT(posts.size(), size_t(kRecords)) << "no post carried several records";
  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), size_t(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    EXPECT_EQ(items[i]["message"], "record " + std::to_string(i));
    EXPECT_EQ(items[i]["step"], std::to_string(i));
  }
  EXPECT_TRUE(file_out_->Lines().empty());
}

// Records made shortly after one another go in one post, also while the intake answers at once.
TEST_F(ShippingLoggerTest, RecordsMadeWithinTheGatherTimeGoInOnePost) {
  CacheToken("t");
  options_.gather = milliseconds(2000);
  auto logger = Make();
  logger->Info("record 0");
  std::this_thread::sleep_for(milliseconds(50));  // a sender that did not gather has posted it
  for (int i = 1; i < 5; ++i) logger->Info("record " + std::to_string(i));
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body).size(), 5u);
}

// A flush does not wait for the gathering to end: it has the records posted at once.
TEST_F(ShippingLoggerTest, AFlushCutsTheGatheringShort) {
  CacheToken("t");
  options_.gather = std::chrono::hours(1);
  auto logger = Make();
  logger->Info("record 0");
  Delivered(*logger);
  ASSERT_EQ(AcceptedItems().size(), 1u);
  EXPECT_TRUE(file_out_->Lines().empty());
}

// Records that pile up are posted in arrays within the intake's limits (ra-sim answers 413 past
// them): at most 1,000 items and 5,000,000 bytes a post.
TEST_F(ShippingLoggerTest, PostsKeepToTheIntakeLimits) {
  CacheToken("t");
  sim_.Script("POST /api/v2/logs", {DelayAnswer(milliseconds(1000))});
  auto logger = Make();
  constexpr int kSmall = 2500;
  constexpr int kLarge = 5;
  for (int i = 0; i < kSmall; ++i) logger->Info("small " + std::to_string(i));
  for (int i = 0; i < kLarge; ++i) logger->Info(std::to_string(i) + std::string(1'300'000, 'x'));
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  size_t most_items = 0;
  for (const auto& post : posts) {
    EXPECT_EQ(post.status, 202);
    EXPECT_LE(post.body.size(), kMaxBytesPerPost);
    size_t count = json::parse(post.body).size();
    EXPECT_LE(count, kMaxItemsPerPost);
    most_items = std::max(most_items, count);
  }
  EXPECT_EQ(most_items, kMaxItemsPerPost) << "waiting records were not gathered into full posts";
  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), size_t(kSmall + kLarge));
  for (int i = 0; i < kSmall; ++i) EXPECT_EQ(items[i]["message"], "small " + std::to_string(i));
  for (int i = 0; i < kLarge; ++i) {
    EXPECT_EQ(items[kSmall + i]["message"].get<std::string>().substr(0, 1), std::to_string(i));
  }
  EXPECT_TRUE(file_out_->Lines().empty());
}

// A record that finds the queue full goes to the file log at once, in the form of a delivery
// failure; every record ends up in exactly one of the two places.
TEST_F(ShippingLoggerTest, AFullQueueSendsTheOverflowToTheFileLog) {
  CacheToken("t");
  options_.queue_record_limit = 3;
  sim_.Script("POST /api/v2/logs", {DelayAnswer(milliseconds(1000))});
  auto logger = Make();
  constexpr int kRecords = 10;
  for (int i = 0; i < kRecords; ++i) logger->Info("record " + std::to_string(i));
  auto overflow = file_out_->Lines();
  Delivered(*logger);

  auto items = AcceptedItems();
  // One post at a time: while the first (delayed) post was in flight, at most three records waited
  // behind it. How many the first post carries depends on when the sender took them.
  auto posts = RequestsTo(kIntakePath);
  ASSERT_FALSE(posts.empty());
  EXPECT_LE(items.size(), json::parse(posts[0].body).size() + 3);
  EXPECT_EQ(file_out_->Lines(), overflow) << "nothing but the overflow goes to the file log";
  ASSERT_EQ(items.size() + overflow.size(), size_t(kRecords));
  std::set<std::string> seen;
  for (const auto& item : items) seen.insert(item["message"]);
  for (const auto& line : overflow) {
    EXPECT_EQ(line, json({{"level", "info"}, {"msg", line["msg"]}, {"error", kQueueFullError},
                          {"time", line["time"]}}));
    seen.insert(line["msg"]);
  }
  EXPECT_EQ(seen.size(), size_t(kRecords));
}

// A flush whose context ends while the intake holds the post writes what is left to the file log
// at once; records made afterwards are shipped as usual.
TEST_F(ShippingLoggerTest, AFlushEndsWithItsContextAndWritesTheRestToTheFileLog) {
  CacheToken("t");
  options_.submit_timeout = std::chrono::seconds(60);
  sim_.Script("POST /api/v2/logs", {DelayAnswer(std::chrono::minutes(10))});
  auto logger = Make();
  for (int i = 0; i < 3; ++i) logger->Info("record " + std::to_string(i));
  logger->Flush(base::Context::WithTimeout(milliseconds(300)));

  auto lines = file_out_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["msg"], "record " + std::to_string(i));
    EXPECT_EQ(lines[i]["level"], "info");
    EXPECT_EQ(lines[i]["error"], "not sent before the stop: context deadline exceeded");
  }
  EXPECT_TRUE(RequestsTo(kIntakePath).empty()) << "the intake answered the held post";

  logger->Info("after the flush");
  Delivered(*logger);
  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["message"], "after the flush");
  EXPECT_EQ(file_out_->Lines().size(), 3u);
}

// The end of the last copy delivers what is still queued before the sender thread stops.
TEST_F(ShippingLoggerTest, TheLastCopyDeliversWhatIsQueuedWhenItEnds) {
  CacheToken("t");
  sim_.Script("POST /api/v2/logs", {DelayAnswer(milliseconds(300))});
  auto logger = Make();
  std::optional<Logger> copy = FromContext(NewContext(base::Context(), *logger));
  for (int i = 0; i < 3; ++i) copy->Info("record " + std::to_string(i));
  logger.reset();
  copy.reset();

  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]["message"], "record " + std::to_string(i));
  EXPECT_TRUE(file_out_->Lines().empty());
}

// The token fetch after a rejected key, with the retry client's own pause (nothing injected):
// a failing settings document ends by the limit and the fallback token is sent.
TEST_F(ShippingLoggerTest, ARefreshWithTheRealPauseEndsByItsLimit) {
  CacheToken("old-token");
  SetBehaviour("new-token", "new-token");
  sim_.Script("GET /ui-settings.json", {StatusAnswer(503, true)});
  options_.token_fetch_pause = nullptr;
  options_.token_refresh_limit = milliseconds(300);
  auto logger = Make();
  logger->Info("rejected");
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].headers["DD-API-KEY"], FallbackClientToken());
  EXPECT_GE(RequestsTo(kSettingsPath).size(), 1u);
  auto lines = file_out_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"].get<std::string>().rfind("Error fetching DD client token ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1]["msg"], "rejected");
}

}  // namespace
}  // namespace ddlogger
