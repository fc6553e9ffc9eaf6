#include "common/log/logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/log/new_logger.h"
#include "common/log/test_util.h"

namespace common::logging {
namespace {

using testing::MemoryWriter;
using testing::ScopedEnv;

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    log_ = NewLogger({newFuncLoggerOption([this](LoggerOptions& o) { o.out = out_; })});
  }

  // The entries written so far, parsed.
  std::vector<nlohmann::json> Entries() const {
    std::vector<nlohmann::json> entries;
    for (const std::string& line : out_->Lines()) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

  ScopedEnv no_format_{"LOG_FORMAT", std::nullopt};
  ScopedEnv no_level_{"LOG_LEVEL", std::nullopt};
  std::shared_ptr<MemoryWriter> out_ = std::make_shared<MemoryWriter>();
  std::shared_ptr<Logger> log_;
};

TEST_F(LoggerTest, FormsJoinTheirArgumentsAndWriteAtTheirLevel) {
  const base::Error boom("boom");
  struct Case {
    std::function<void(const Logger&)> call;
    const char* level;
    const char* msg;
  } cases[] = {
      {[](const Logger& l) { l.Info("a", 1, 2, "b", 3.5, true); }, "info", "a1 2b3.5 true"},
      {[](const Logger& l) { l.Print("count:", 7); }, "info", "count:7"},
      {[&](const Logger& l) { l.Warn(boom); }, "warning", "boom"},
      {[](const Logger& l) { l.Error("x"); }, "error", "x"},
      {[](const Logger& l) { l.Infof("%s=%d %q %v", "k", 5, "v", false); }, "info",
       "k=5 \"v\" false"},
      {[](const Logger& l) { l.Printf("100%%"); }, "info", "100%"},
      {[&](const Logger& l) { l.Warnf("failed: %v", boom); }, "warning", "failed: boom"},
      {[](const Logger& l) { l.Errorf("%d", -3); }, "error", "-3"},
      {[](const Logger& l) { l.Infoln("a", 1, 2, "b"); }, "info", "a 1 2 b"},
      {[](const Logger& l) { l.Println("x"); }, "info", "x"},
      {[](const Logger& l) { l.Warnln("w", "v"); }, "warning", "w v"},
      {[](const Logger& l) { l.Errorln("e", 1); }, "error", "e 1"},
  };
  for (const auto& c : cases) c.call(*log_);
  std::vector<nlohmann::json> entries = Entries();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["level"], cases[i].level) << i;
    EXPECT_EQ(entries[i]["msg"], cases[i].msg) << i;
  }
}

// Takes only the first `room` bytes of what it is given, then fails until room is made.
class FullDisk : public Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    size_t taken = std::min(room, data.size());
    text.append(data.substr(0, taken));
    room -= taken;
    if (taken < data.size()) return base::Error("write: no space left on device");
    return data.size();
  }
  size_t room = 0;
  std::string text;
};

TEST(LoggerWriteFailure, AnEntryAfterATornOneStartsOnALineOfItsOwn) {
  ScopedEnv no_format{"LOG_FORMAT", std::nullopt};
  ScopedEnv no_level{"LOG_LEVEL", std::nullopt};
  auto disk = std::make_shared<FullDisk>();
  auto log = NewLogger({newFuncLoggerOption([&](LoggerOptions& o) {
    o.out = disk;
    o.formatter = std::make_shared<testing::MessageFormatter>();
  })});
  disk->room = 11;
  log->Info("written");
  ::testing::internal::CaptureStderr();
  log->Info("torn entry");
  log->Info("refused");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write to log, write: no space left on device\n"
            "Failed to write to log, write: no space left on device\n");
  disk->room = 1000;
  log->Info("room again");
  log->Info("next");
  EXPECT_EQ(disk->text, "written\ntor\nroom again\nnext\n");
}

TEST_F(LoggerTest, EntriesAboveTheLevelAreDropped) {
  log_->Trace("t");
  log_->Tracef("t%d", 1);
  log_->Traceln("t");
  log_->Debug("d");
  log_->Debugf("d");
  log_->Debugln("d");
  log_->Info("i");
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_TRUE(log_->V(Level::kInfo));
  EXPECT_FALSE(log_->V(Level::kDebug));

  log_->SetLevel(Level::kTrace);
  log_->Trace("t");
  log_->Debugf("d%d", 2);
  std::vector<nlohmann::json> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]["level"], "trace");
  EXPECT_EQ(entries[2]["msg"], "d2");

  log_->SetLevel(Level::kError);
  log_->Warn("w");
  log_->Error("e");
  EXPECT_EQ(Entries().size(), 4u);
}

TEST_F(LoggerTest, DerivedLoggersAddFieldsAndLeaveTheirParentUnchanged) {
  auto service = log_->WithField("service_name", "DEDAru");
  auto task = service->WithField("task_name", "DEDAru");
  auto replaced = service->WithField("service_name", "other");
  auto many = service->WithFields({{"a", 1}, {"service_name", "again"}});
  auto failed = task->WithError(base::Error("no route"));
  auto as_field = log_->WithField("cause", base::Error("denied"));

  service->Info("s");
  task->Info("t");
  replaced->Info("r");
  many->Info("m");
  failed->Info("f");
  as_field->Info("c");
  log_->Info("root");

  std::vector<nlohmann::json> e = Entries();
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(
      e[0],
      (nlohmann::json{
          {"level", "info"}, {"msg", "s"}, {"service_name", "DEDAru"}, {"time", e[0]["time"]}}));
  EXPECT_EQ(e[1]["task_name"], "DEDAru");
  EXPECT_EQ(e[1]["service_name"], "DEDAru");
  EXPECT_EQ(e[2]["service_name"], "other");
  EXPECT_EQ(e[3]["service_name"], "again");
  EXPECT_EQ(e[3]["a"], 1);
  EXPECT_EQ(e[4]["error"], "no route");
  EXPECT_EQ(e[4]["task_name"], "DEDAru");
  EXPECT_EQ(e[5]["cause"], "denied");
  EXPECT_EQ(e[6].size(), 3u);
}

TEST_F(LoggerTest, LevelIsSharedWithDerivedLoggersButNotWithClones) {
  auto derived = log_->WithField("k", "v")->WithError(base::Error("e"));
  auto clone = log_->Clone();
  derived->SetLevel(Level::kDebug);
  EXPECT_EQ(log_->GetLevel(), Level::kDebug);
  EXPECT_EQ(clone->GetLevel(), Level::kInfo);
  log_->Debug("seen");
  clone->Debug("dropped");
  clone->SetLevel(Level::kWarning);
  EXPECT_EQ(log_->GetLevel(), Level::kDebug);
  std::vector<nlohmann::json> e = Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["msg"], "seen");
}

TEST_F(LoggerTest, CloneStartsWithoutFieldsOnTheSameOutput) {
  auto clone = log_->WithField("k", "v")->Clone();
  clone->Info("from clone");
  std::vector<nlohmann::json> e = Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].contains("k"));
  EXPECT_EQ(e[0]["msg"], "from clone");
}

TEST_F(LoggerTest, ReportCallerRecordsFunctionAndLine) {
  auto derived = log_->WithFields({{"func", "mine"}});
  derived->Info("before");
  log_->SetReportCaller(true);
  const int line = __LINE__ + 1;
  derived->Infof("at %s", "here");
  std::vector<nlohmann::json> e = Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["func"], "mine");
  EXPECT_FALSE(e[0].contains("file"));
  EXPECT_EQ(e[1]["fields.func"], "mine");
  EXPECT_NE(e[1]["func"].get<std::string>().find("ReportCallerRecordsFunctionAndLine"),
            std::string::npos)
      << e[1]["func"];
  std::string file = e[1]["file"];
  std::string suffix = "logger_test.cpp:" + std::to_string(line);
  ASSERT_GE(file.size(), suffix.size());
  EXPECT_EQ(file.substr(file.size() - suffix.size()), suffix);
}

TEST_F(LoggerTest, PanicWritesTheEntryThenThrows) {
  struct Case {
    std::function<void(const Logger&)> call;
    const char* msg;
  } cases[] = {
      {[](const Logger& l) { l.Panic("bad ", 1); }, "bad 1"},
      {[](const Logger& l) { l.Panicf("bad %d", 2); }, "bad 2"},
      {[](const Logger& l) { l.Panicln("bad", 3); }, "bad 3"},
  };
  for (const auto& c : cases) {
    try {
      c.call(*log_->WithField("k", 1));
      ADD_FAILURE() << "no panic for " << c.msg;
    } catch (const base::Panic& p) {
      EXPECT_STREQ(p.what(), c.msg);
    }
  }
  std::vector<nlohmann::json> e = Entries();
  ASSERT_EQ(e.size(), 3u);
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i]["level"], "panic");
    EXPECT_EQ(e[i]["msg"], cases[i].msg);
    EXPECT_EQ(e[i]["k"], 1);
  }
}

TEST(LoggerDeathTest, FatalWritesTheEntryThenExitsWithOne) {
  ScopedEnv no_format("LOG_FORMAT", std::nullopt);
  ScopedEnv no_level("LOG_LEVEL", std::nullopt);
  EXPECT_EXIT(NewLogger()->WithField("k", "v")->Fatal("bye ", 1), ::testing::ExitedWithCode(1),
              R"("k":"v","level":"fatal","msg":"bye 1")");
  EXPECT_EXIT(NewLogger()->Fatalf("code %d", 7), ::testing::ExitedWithCode(1),
              R"("level":"fatal","msg":"code 7")");
  EXPECT_EXIT(NewLogger()->Fatalln("a", "b"), ::testing::ExitedWithCode(1),
              R"("level":"fatal","msg":"a b")");
}

}  // namespace
}  // namespace common::logging
