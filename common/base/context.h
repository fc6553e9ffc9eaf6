// Request contexts: an immutable bag of values handed down a call chain (a directive's handler and
// the workflows it calls). Copies are cheap and share the values; adding a value makes a child
// context and leaves its parent unchanged. Safe to read from several threads at once.
#pragma once

#include <any>
#include <memory>
#include <typeinfo>
#include <utility>

namespace base {

class Context {
 public:
  // The empty context: it holds no values.
  Context() = default;

  // A child of this context that also holds `value` under `key`. Keys compare by type and then by
  // ==, so each package uses a key type of its own; a child's key hides an equal one of a parent.
  template <typename K, typename V>
  Context WithValue(K key, V value) const {
    auto node = std::make_shared<Node>();
    node->parent = head_;
    node->key = std::move(key);
    node->value = std::move(value);
    node->matches = [](const std::any& stored, const void* probe) {
      return *std::any_cast<K>(&stored) == *static_cast<const K*>(probe);
    };
    return Context(std::move(node));
  }

  // The value held under `key` by this context or its nearest ancestor when it is a V; nullptr
  // when no value is held under `key` or it has another type. Valid while the context lives.
  template <typename V, typename K>
  const V* Value(const K& key) const {
    for (const Node* n = head_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key.type() == typeid(K) && n->matches(n->key, &key)) {
        return std::any_cast<V>(&n->value);
      }
    }
    return nullptr;
  }

 private:
  struct Node {
    std::shared_ptr<const Node> parent;
    std::any key;
    std::any value;
    bool (*matches)(const std::any& stored, const void* probe) = nullptr;
  };

  explicit Context(std::shared_ptr<const Node> head) : head_(std::move(head)) {}

  std::shared_ptr<const Node> head_;
};

}  // namespace base
