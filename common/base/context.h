// Contexts handed down a call chain: a cancellation signal with an optional deadline, shared by
// all copies, plus an immutable bag of values. A context ends at most once, either with "context
// deadline exceeded" or with "context canceled". Adding a value makes a child that shares its
// parent's cancellation and leaves the parent unchanged. Safe to use from several threads.
#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

#include "common/base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context without a deadline and without values; it ends only when cancelled.
  Context();
  static Context Background() { return Context(); }
  // A context that ends at `deadline` unless cancelled before.
  static Context WithDeadline(Clock::time_point deadline);
  // A context that ends `timeout` from now unless cancelled before.
  static Context WithTimeout(Clock::duration timeout);

  // Ends the context (and every copy and child) with "context canceled"; no effect once ended.
  void Cancel() const;

  // Empty while the context lives; afterwards the error it ended with ("context canceled" with
  // kind kCanceled, or "context deadline exceeded" with kind kDeadlineExceeded).
  Status Err() const;
  bool Done() const { return Err().has_value(); }

  // The deadline, if the context has one.
  std::optional<Clock::time_point> Deadline() const;

  // Waits until the context has ended (forever for a context without deadline never cancelled).
  void Wait() const;
  // Waits at most `timeout`; true when the context has ended.
  bool WaitFor(Clock::duration timeout) const;

  static constexpr const char* kCanceled = "context-canceled";
  static constexpr const char* kDeadlineExceeded = "context-deadline-exceeded";

  // A child of this context that also holds `value` under `key`. Keys compare by type and then by
  // ==, so each package uses a key type of its own; a child's key hides an equal one of a parent.
  template <typename K, typename V>
  Context WithValue(K key, V value) const {
    auto node = std::make_shared<Node>();
    node->parent = values_;
    node->key = std::move(key);
    node->value = std::move(value);
    node->matches = [](const std::any& stored, const void* probe) {
      return *std::any_cast<K>(&stored) == *static_cast<const K*>(probe);
    };
    Context child = *this;
    child.values_ = std::move(node);
    return child;
  }

  // The value held under `key` by this context or its nearest ancestor when it is a V; nullptr
  // when no value is held under `key` or it has another type. Valid while the context lives.
  template <typename V, typename K>
  const V* Value(const K& key) const {
    for (const Node* n = values_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key.type() == typeid(K) && n->matches(n->key, &key)) {
        return std::any_cast<V>(&n->value);
      }
    }
    return nullptr;
  }

 private:
  struct State;
  struct Node {
    std::shared_ptr<const Node> parent;
    std::any key;
    std::any value;
    bool (*matches)(const std::any& stored, const void* probe) = nullptr;
  };

  explicit Context(std::optional<Clock::time_point> deadline);

  std::shared_ptr<State> state_;
  std::shared_ptr<const Node> values_;
};

}  // namespace base
