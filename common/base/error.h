// Error values: a message, an optional wrapped cause, an optional gRPC status code and an optional
// kind tag that callers test along the chain. Result<T> is a value or an Error; Status is "no
// error" (empty) or an Error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

class Error {
 public:
  // An error whose full text is `message`.
  explicit Error(std::string message);
  // An error whose full text is `message` (already holding the cause's text) wrapping `cause`.
  Error(std::string message, Error cause);

  // The full text, cause included.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // A copy that carries the gRPC status code `code`.
  Error WithCode(int code) const;
  // A copy tagged with `kind`, a short machine-readable name such as "x509-unknown-authority".
  Error WithKind(std::string kind) const;

  // The first gRPC status code found along the chain, this error first.
  std::optional<int> FindCode() const;
  // Whether this error or any cause carries the tag `kind`.
  bool HasKind(std::string_view kind) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::optional<int> code_;
  std::string kind_;
};

// The outcome of an operation that returns nothing: empty on success.
using Status = std::optional<Error>;

template <typename T>
class Result;

namespace detail {
// Whether U is a Status or a Result: outcomes that may hold an error, never values.
template <typename U>
struct IsOutcome : std::is_same<U, Status> {};
template <typename U>
struct IsOutcome<Result<U>> : std::true_type {};
}  // namespace detail

// A value of type T or the Error that prevented it.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  // A Status or a Result of another type is refused as the value: a Result<std::any> would
  // otherwise take it whole and report success over the error it holds.
  template <typename U>
    requires(detail::IsOutcome<std::remove_cvref_t<U>>::value &&
             !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&&) = delete;

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only valid when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; only valid when !ok().
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace base
