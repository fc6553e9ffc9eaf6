// Whole files and JSON texts, with the error texts that the settings helpers report.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/base/error.h"

namespace utility {

// The whole content of the file at `path`. Fails with "open <path>: <reason>" or
// "read <path>: <reason>".
base::Result<std::string> ReadWholeFile(const std::string& path);

// The JSON value of `text`. Fails with "json: <the parser's description>", also for a number
// beyond the range of a double.
base::Result<nlohmann::json> ParseJSONText(const std::string& text);

// The error for an exception of the JSON parser: "json: " and the parser's description, without
// the library's "[json.exception.<kind>.N] " tag.
base::Error JSONParseError(const nlohmann::json::exception& e);

}  // namespace utility
