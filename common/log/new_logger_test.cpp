#include "common/log/new_logger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base/panic.h"
#include "common/log/test_util.h"

namespace common::logging {
namespace {

using testing::MemoryWriter;
using testing::ScopedEnv;

std::shared_ptr<const LoggerOption> To(const std::shared_ptr<MemoryWriter>& out) {
  return newFuncLoggerOption([out](LoggerOptions& o) { o.out = out; });
}

// The message of the panic that `fn` raises, or "no panic".
template <typename F>
std::string PanicMessage(F fn) {
  try {
    fn();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "no panic";
}

class NewLoggerTest : public ::testing::Test {
 protected:
  ScopedEnv no_format_{"LOG_FORMAT", std::nullopt};
  ScopedEnv no_level_{"LOG_LEVEL", std::nullopt};
  std::shared_ptr<MemoryWriter> out_ = std::make_shared<MemoryWriter>();
};

TEST_F(NewLoggerTest, LogFormatPicksTheFormatterInAnyCaseOverridingOptions) {
  const std::shared_ptr<const Formatter> text = std::make_shared<TextFormatter>();
  struct Case {
    const char* value;
    std::shared_ptr<const Formatter> option;
    bool want_json;
  } cases[] = {
      {"", nullptr, true},  {"", text, false},        {"json", text, true},
      {"JSON", text, true}, {"text", nullptr, false}, {"TeXt", nullptr, false},
  };
  for (const auto& c : cases) {
    ScopedEnv format("LOG_FORMAT", c.value);
    auto out = std::make_shared<MemoryWriter>();
    auto choose = newFuncLoggerOption([&](LoggerOptions& o) {
      if (c.option != nullptr) o.formatter = c.option;
    });
    NewLogger({To(out), choose})->Info("hello world");
    std::string line = out->Text();
    if (c.want_json) {
      EXPECT_EQ(nlohmann::json::parse(line)["msg"], "hello world") << c.value;
    } else {
      EXPECT_EQ(line.rfind("time=", 0), 0u) << c.value << ": " << line;
      EXPECT_NE(line.find(" level=info msg=\"hello world\"\n"), std::string::npos) << line;
    }
  }
}

TEST_F(NewLoggerTest, UnknownLogFormatPanicsWithTheLoweredValue) {
  for (const char* value : {"xml", "XmL"}) {
    ScopedEnv format("LOG_FORMAT", value);
    EXPECT_EQ(PanicMessage([] { NewLogger(); }), "unrecognized LOG_FORMAT: xml");
  }
}

TEST_F(NewLoggerTest, LogLevelOverridesTheOptions) {
  ScopedEnv level("LOG_LEVEL", "Warn");
  auto log =
      NewLogger({To(out_), newFuncLoggerOption([](LoggerOptions& o) { o.level = Level::kTrace; })});
  EXPECT_EQ(log->GetLevel(), Level::kWarning);
  log->Info("dropped");
  log->Warn("kept");
  std::vector<std::string> lines = out_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "kept");
}

TEST_F(NewLoggerTest, BadLogLevelPanicsWithTheParserError) {
  ScopedEnv level("LOG_LEVEL", "loud");
  EXPECT_EQ(PanicMessage([] { NewLogger(); }), "not a valid logrus Level: \"loud\"");
}

TEST_F(NewLoggerTest, DefaultsAreJsonAtInfoOnStandardError) {
  auto log = NewLogger();
  EXPECT_EQ(log->GetLevel(), Level::kInfo);
  ::testing::internal::CaptureStderr();
  log->WithField("k", "v")->Info("to stderr");
  std::string err = ::testing::internal::GetCapturedStderr();
  nlohmann::json entry = nlohmann::json::parse(err);
  EXPECT_EQ(entry["msg"], "to stderr");
  EXPECT_EQ(entry["k"], "v");
}

class RecordingHook : public Hook {
 public:
  // `error`: the text of the error that Fire returns; empty: none.
  explicit RecordingHook(std::vector<Level> levels, std::string error = "")
      : levels_(std::move(levels)), error_(std::move(error)) {}
  std::vector<Level> Levels() const override { return levels_; }
  base::Status Fire(const Entry& entry, const base::Result<std::string>& line) override {
    fired.push_back(entry.message);
    lines.push_back(line ? *line : "render error: " + line.error().message());
    if (error_.empty()) return std::nullopt;
    return base::Error(error_);
  }
  std::vector<std::string> fired;
  std::vector<std::string> lines;  // the rendered line that each call was given

 private:
  std::vector<Level> levels_;
  std::string error_;
};

TEST_F(NewLoggerTest, HooksRunForTheirLevelsAndTheirErrorsDoNotStopTheEntry) {
  auto errors = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError, Level::kWarning});
  auto failing = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError}, "hook broke");
  auto log = NewLogger({To(out_), newFuncLoggerOption([&](LoggerOptions& o) {
                          o.hooks = {errors, failing};
                        })});
  log->Info("i");
  log->Warn("w");
  ::testing::internal::CaptureStderr();
  log->Error("e");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors->fired, (std::vector<std::string>{"w", "e"}));
  EXPECT_EQ(failing->fired, (std::vector<std::string>{"e"}));
  EXPECT_EQ(err, "Failed to fire hook: hook broke\n");
  std::vector<std::string> written = out_->Lines();
  ASSERT_EQ(written.size(), 3u);
  // The hooks see the very bytes that are written.
  EXPECT_EQ(errors->lines, (std::vector<std::string>{written[1] + "\n", written[2] + "\n"}));
  EXPECT_EQ(failing->lines, (std::vector<std::string>{written[2] + "\n"}));
}

class FailingWriter : public Writer {
 public:
  base::Result<size_t> Write(std::string_view) override {
    return base::Error("write out: disk full");
  }
};

TEST_F(NewLoggerTest, WriteFailuresAreReportedOnStandardError) {
  auto log = NewLogger(
      {newFuncLoggerOption([](LoggerOptions& o) { o.out = std::make_shared<FailingWriter>(); })});
  ::testing::internal::CaptureStderr();
  log->Info("lost");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write to log, write out: disk full\n");
}

}  // namespace
}  // namespace common::logging
