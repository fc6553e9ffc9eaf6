// The part of the device agent's configuration file that the shipping logger reads.
#pragma once

#include <string>

#include "common/base/error.h"

namespace ddlogger {

struct CVAfields {
  // JSON member "systemKey": the machine's key at the device agent, put into the log tags.
  std::string SystemKey;
};

// The fields of `content`, a JSON object ("null" gives empty fields). Fails with the parser's
// error ("json: ...") or a type error for another JSON value or a non-string "systemKey".
base::Result<CVAfields> ParseCVAfields(const std::string& content);

}  // namespace ddlogger
