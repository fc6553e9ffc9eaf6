// The file logger interface: levelled logging in print, printf and println forms, derived
// loggers carrying key/value fields, and a level shared by a logger and everything derived from it.
#pragma once

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/exit.h"
#include "common/base/format.h"
#include "common/base/panic.h"
#include "common/log/entry.h"
#include "common/log/level.h"

namespace common::logging {

// The first operand of a print-style logging call, with the place of the call.
class Operand {
 public:
  template <typename T>
  requires std::constructible_from<base::FormatArg, const T&> Operand(
      const T& value, std::source_location where = std::source_location::current())
      : arg_(value), where_(where) {}

  const base::FormatArg& arg() const { return arg_; }
  const std::source_location& where() const { return where_; }

 private:
  base::FormatArg arg_;
  std::source_location where_;
};

// The format text of a printf-style logging call, with the place of the call.
class FormatText {
 public:
  template <typename T>
  requires std::convertible_to<const T&, std::string_view> FormatText(
      const T& text, std::source_location where = std::source_location::current())
      : text_(text), where_(where) {}

  std::string_view text() const { return text_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string_view text_;
  std::source_location where_;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // Logging at one level. Plain forms join their operands like Go's Sprint (a blank between two
  // operands when neither is a string), f forms format with base::Sprintf's verbs, ln forms join
  // with single blanks. An entry is written only when V(its level) holds.
  template <typename... A>
  void Trace(const Operand& first, const A&... rest) const {
    LogSprint(Level::kTrace, first, rest...);
  }
  template <typename... A>
  void Debug(const Operand& first, const A&... rest) const {
    LogSprint(Level::kDebug, first, rest...);
  }
  template <typename... A>
  void Info(const Operand& first, const A&... rest) const {
    LogSprint(Level::kInfo, first, rest...);
  }
  template <typename... A>
  void Print(const Operand& first, const A&... rest) const {
    LogSprint(Level::kInfo, first, rest...);
  }
  template <typename... A>
  void Warn(const Operand& first, const A&... rest) const {
    LogSprint(Level::kWarning, first, rest...);
  }
  template <typename... A>
  void Error(const Operand& first, const A&... rest) const {
    LogSprint(Level::kError, first, rest...);
  }

  template <typename... A>
  void Tracef(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kTrace, format, args...);
  }
  template <typename... A>
  void Debugf(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kDebug, format, args...);
  }
  template <typename... A>
  void Infof(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kInfo, format, args...);
  }
  template <typename... A>
  void Printf(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kInfo, format, args...);
  }
  template <typename... A>
  void Warnf(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kWarning, format, args...);
  }
  template <typename... A>
  void Errorf(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kError, format, args...);
  }

  template <typename... A>
  void Traceln(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kTrace, first, rest...);
  }
  template <typename... A>
  void Debugln(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kDebug, first, rest...);
  }
  template <typename... A>
  void Infoln(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kInfo, first, rest...);
  }
  template <typename... A>
  void Println(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kInfo, first, rest...);
  }
  template <typename... A>
  void Warnln(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kWarning, first, rest...);
  }
  template <typename... A>
  void Errorln(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kError, first, rest...);
  }

  // The fatal forms write the entry, then end the process with exit code 1.
  template <typename... A>
  [[noreturn]] void Fatal(const Operand& first, const A&... rest) const {
    LogSprint(Level::kFatal, first, rest...);
    ExitFatal();
  }
  template <typename... A>
  [[noreturn]] void Fatalf(const FormatText& format, const A&... args) const {
    LogSprintf(Level::kFatal, format, args...);
    ExitFatal();
  }
  template <typename... A>
  [[noreturn]] void Fatalln(const Operand& first, const A&... rest) const {
    LogSprintln(Level::kFatal, first, rest...);
    ExitFatal();
  }

  // The panic forms write the entry, then throw base::Panic with the entry's message.
  template <typename... A>
  [[noreturn]] void Panic(const Operand& first, const A&... rest) const {
    PanicWith(first.where(), base::SprintList({first.arg(), base::FormatArg(rest)...}));
  }
  template <typename... A>
  [[noreturn]] void Panicf(const FormatText& format, const A&... args) const {
    PanicWith(format.where(), base::Sprintf(format.text(), args...));
  }
  template <typename... A>
  [[noreturn]] void Panicln(const Operand& first, const A&... rest) const {
    PanicWith(first.where(), base::SprintlnList({first.arg(), base::FormatArg(rest)...}));
  }

  // A new plain logger with this logger's fields plus `key` = `value` (replacing an existing
  // `key`), sharing this logger's structured logger. This logger is unchanged.
  virtual std::shared_ptr<Logger> WithField(const std::string& key, nlohmann::json value) const = 0;
  // The same with an error value, stored as its message text.
  std::shared_ptr<Logger> WithField(const std::string& key, const base::Error& err) const {
    return WithField(key, nlohmann::json(err.message()));
  }
  // The same for several fields at once.
  virtual std::shared_ptr<Logger> WithFields(const Fields& fields) const = 0;
  // The same with the field "error" set to the message text of `err`.
  virtual std::shared_ptr<Logger> WithError(const base::Error& err) const = 0;

  // Whether entries of `level` are written (the logger's level is at least `level`).
  virtual bool V(Level level) const = 0;
  // The level of the structured logger, shared with every logger derived by WithField(s)/WithError.
  virtual Level GetLevel() const = 0;
  // Atomically replaces that shared level.
  virtual void SetLevel(Level level) = 0;
  // Records the calling function ("func") and "file:line" ("file") with each entry when on.
  virtual void SetReportCaller(bool on) = 0;
  // A logger on a new structured logger with this one's formatter, level, output and hooks, and
  // no fields.
  virtual std::shared_ptr<Logger> Clone() const = 0;

 protected:
  // Writes one entry of `level` with `message` made at `where`; the level test is already done.
  virtual void Log(Level level, std::string message, const std::source_location& where) const = 0;

 private:
  template <typename... A>
  void LogSprint(Level level, const Operand& first, const A&... rest) const {
    if (!V(level)) return;
    Log(level, base::SprintList({first.arg(), base::FormatArg(rest)...}), first.where());
  }
  template <typename... A>
  void LogSprintf(Level level, const FormatText& format, const A&... args) const {
    if (!V(level)) return;
    Log(level, base::Sprintf(format.text(), args...), format.where());
  }
  template <typename... A>
  void LogSprintln(Level level, const Operand& first, const A&... rest) const {
    if (!V(level)) return;
    Log(level, base::SprintlnList({first.arg(), base::FormatArg(rest)...}), first.where());
  }

  // The entry is written; the deliberate-exit flushes run before the process ends.
  [[noreturn]] static void ExitFatal() { base::ExitAfterFlush(1); }

  [[noreturn]] void PanicWith(const std::source_location& where, std::string message) const {
    if (V(Level::kPanic)) Log(Level::kPanic, message, where);
    throw base::Panic(message);
  }
};

}  // namespace common::logging
