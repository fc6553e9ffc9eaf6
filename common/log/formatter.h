// Formatters render one entry as the bytes of one log line, line end included. Both put the time
// in the form of timestamp.h (local time) and move a field whose name clashes with a fixed member
// ("time", "msg", "level"; "func" and "file" when the entry has a caller) to "fields.<name>".
#pragma once

#include <string>

#include "common/base/error.h"
#include "common/log/entry.h"

namespace common::logging {

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The line for `entry`, or the error that prevents rendering it.
  virtual base::Result<std::string> Format(const Entry& entry) const = 0;
};

// One compact JSON object per line: the fields plus "time", "msg", "level" (and "func", "file"
// with a caller), members sorted by name, "<", ">" and "&" escaped. Fails on a field holding a
// number that JSON cannot express (NaN, infinity).
class JSONFormatter : public Formatter {
 public:
  base::Result<std::string> Format(const Entry& entry) const override;
};

// key=value pairs separated by blanks: time, level, msg, func and file (with a caller), then the
// fields by name. A value that is not a string is written as its JSON text. A value is written
// bare when it is not empty and consists of printable ASCII characters other than blank, '"', '='
// and '\'; otherwise it is written as a double-quoted string with Go's escapes.
class TextFormatter : public Formatter {
 public:
  base::Result<std::string> Format(const Entry& entry) const override;
};

}  // namespace common::logging
