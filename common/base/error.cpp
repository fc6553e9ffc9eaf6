#include "common/base/error.h"

namespace base {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error Error::WithCode(int code) const {
  Error copy = *this;
  copy.code_ = code;
  return copy;
}

Error Error::WithKind(std::string kind) const {
  Error copy = *this;
  copy.kind_ = std::move(kind);
  return copy;
}

std::optional<int> Error::FindCode() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_) return e->code_;
  }
  return std::nullopt;
}

bool Error::HasKind(std::string_view kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace base
