// What the start workflow asks of the IPC token builder: one signed token per session.
#pragma once

#include <memory>
#include <string>

#include "common/base/error.h"
#include "internal/utility/token/builder.h"

namespace services {

class tokenBuilder {
 public:
  virtual ~tokenBuilder() = default;
  // A new IPC token for the remote-assist session `session_id`.
  virtual base::Result<std::string> GenerateJWT(const std::string& session_id) const = 0;
};

// The tokenBuilder that `builder` serves.
std::shared_ptr<tokenBuilder> TokenBuilderOf(std::shared_ptr<const token::Builder> builder);

}  // namespace services
