// The reply of the remote-assist service to a launch-token request.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"

namespace services {

// The launch token of the JSON reply `body`: the string member named "Token" in any letter case
// (the last such member wins; a null one is skipped), or "" when there is none; other members are
// ignored, and so is a reply of JSON null. Fails with a "json: ..." text when `body` is not JSON,
// not an object, or the token member holds something other than a string.
base::Result<std::string> DecodeLaunchToken(std::string_view body);

}  // namespace services
