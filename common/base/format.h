// Printf-style formatting with the verbs the program's message texts use, so those texts can be
// written exactly as they read: %s and %v (the value's text), %d (an integer), %q (a quoted
// string), %w (an error's text; the error becomes the cause in Errorf), %% (a percent sign).
// A verb without an argument is written as "%!<verb>(MISSING)".
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/base/error.h"

namespace base {

// One formatting argument: its text, whether it is a string, and the error it holds if any.
class FormatArg {
 public:
  FormatArg(const char* s) : text_(s == nullptr ? "" : s), is_string_(true) {}
  FormatArg(std::string_view s) : text_(s), is_string_(true) {}
  FormatArg(const std::string& s) : text_(s), is_string_(true) {}
  FormatArg(bool b) : text_(b ? "true" : "false") {}
  FormatArg(char c) : text_(1, c), is_string_(true) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T v) : text_(std::to_string(v)) {}
  template <std::floating_point T>
  FormatArg(T v) : text_(FloatText(static_cast<double>(v))) {}
  FormatArg(const Error& e) : text_(e.message()), error_(&e) {}

  const std::string& text() const { return text_; }
  bool is_string() const { return is_string_; }
  const Error* error() const { return error_; }

  // Shortest text that reads back as the same double, in the %v form of Go (1e+06, 1e-05, 0.0001).
  static std::string FloatText(double v);

 private:
  std::string text_;
  bool is_string_ = false;
  const Error* error_ = nullptr;
};

// Shortest text that reads back as the same finite double, as Go's JSON encoder writes it (1e+21,
// 1e-7, 0.00001).
std::string JSONNumberText(double v);

// Formats `format` with `args` (see the verbs above).
std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

// Joins the arguments as Go's Sprint does: a blank between two operands when neither is a string.
std::string SprintList(std::initializer_list<FormatArg> args);

// Joins the arguments with single blanks (Go's Sprintln without the final line end).
std::string SprintlnList(std::initializer_list<FormatArg> args);

// The text of `s` in double quotes with Go's escapes.
std::string Quote(std::string_view s);

template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatList(format, {FormatArg(args)...});
}

template <typename... A>
std::string Sprint(const A&... args) {
  return SprintList({FormatArg(args)...});
}

template <typename... A>
std::string Sprintln(const A&... args) {
  return SprintlnList({FormatArg(args)...});
}

// An Error with the formatted text; the error given to the first %w becomes its cause.
Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfList(format, {FormatArg(args)...});
}

}  // namespace base
