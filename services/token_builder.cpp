/*
 * Lets the start workflow obtain IPC tokens through the tokenBuilder interface by forwarding to a
 * shared token::Builder, whose token or error comes back unchanged and which the adapter keeps
 * alive.
 */
#include "services/token_builder.h"

namespace services {
namespace {

class BuilderAdapter final : public tokenBuilder {
 public:
  explicit BuilderAdapter(std::shared_ptr<const token::Builder> builder) : builder_(std::move(builder)) {}

  base::Result<std::string> GenerateJWT(const std::string& session_id) const override {
    return builder_->GenerateJWT(session_id);
  }

 private:
  std::shared_ptr<const token::Builder> builder_;
};

}  // namespace

std::shared_ptr<tokenBuilder> TokenBuilderOf(std::shared_ptr<const token::Builder> builder) {
  return std::make_shared<BuilderAdapter>(std::move(builder));
}

}  // namespace services
