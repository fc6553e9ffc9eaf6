// A flat table of string settings kept in a JSON file: one object whose members all hold text.
// Not safe against two writers of the same file at once.
#pragma once

#include <string>
#include <unordered_map>

#include "common/base/error.h"

namespace utility {

using StringTable = std::unordered_map<std::string, std::string>;

// The table that the JSON text `data` holds. Fails with the parser's error ("json: ...") or a type
// error when `data` is not an object whose members all hold text.
base::Result<StringTable> ParseJSONTable(const std::string& data);

// The table in `path`. Fails with "error reading file <path> :<cause>" when the file cannot be
// read and "error unmarshaling data <path> :<cause>" when it is not an object of text members.
base::Result<StringTable> ReadJSONFile(const std::string& path);

// The value of `key` in the table in `path` (an empty text is a value). Fails with
// "error reading json file <path> :<ReadJSONFile's error>" or "key <key> doesn't exists at <path>".
base::Result<std::string> GetKeyFromJSONFile(const std::string& path, const std::string& key);

// Writes `table` to `path` as one compact line (keys in ascending order, "<", ">", "&" escaped)
// and a line end, creating missing directories (0777). The file is made anew with owner-only
// access (platform::WriteNewFile): what was at the name (a file, a link) is removed first, never
// written through. Fails with "error creating directory <dir> :<cause>", "error creating file
// <path> :<cause>" (removing or creating it) or "error encoding data <path> :<cause>" (writing it);
// a failed write can leave the file cut short.
base::Status SaveJSONFile(const std::string& path, const StringTable& table);

}  // namespace utility
