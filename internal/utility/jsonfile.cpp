#include "internal/utility/jsonfile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/base/format.h"
#include "common/base/gojson.h"
#include "common/base/oserror.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "internal/utility/filetext.h"

namespace utility {

namespace {

namespace fs = std::filesystem;

// Creates `dir` and every missing parent; the error names the component that failed.
base::Status MakeDirectories(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return std::nullopt;
  if (fs::exists(dir, ec)) return base::PathErrno("mkdir", platform::Utf8FromPath(dir), ENOTDIR);
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto err = MakeDirectories(parent)) return err;
  }
  if (!fs::create_directory(dir, ec) && ec) {
    std::error_code check;
    if (!fs::is_directory(dir, check)) return base::PathError("mkdir", platform::Utf8FromPath(dir), ec);
  }
  return std::nullopt;
}

}  // namespace

base::Result<StringTable> ParseJSONTable(const std::string& data) {
  auto parsed = ParseJSONText(data);
  if (!parsed.ok()) return parsed.error();
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) {
    return base::Error(
        base::Sprintf("json: cannot unmarshal %s into an object of strings", doc.type_name()));
  }
  StringTable table;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return base::Error(
          base::Sprintf("json: cannot unmarshal %s into string member %q", value.type_name(), key));
    }
    table[key] = value.get<std::string>();
  }
  return table;
}

base::Result<StringTable> ReadJSONFile(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data.ok()) return base::Errorf("error reading file %s :%w", path, data.error());
  auto table = ParseJSONTable(*data);
  if (!table.ok()) return base::Errorf("error unmarshaling data %s :%w", path, table.error());
  return table;
}

base::Result<std::string> GetKeyFromJSONFile(const std::string& path, const std::string& key) {
  auto table = ReadJSONFile(path);
  if (!table.ok()) return base::Errorf("error reading json file %s :%w", path, table.error());
  auto it = table->find(key);
  if (it == table->end()) return base::Errorf("key %s doesn't exists at %s", key, path);
  return it->second;
}

base::Status SaveJSONFile(const std::string& path, const StringTable& table) {
  fs::path dir = platform::PathFromUtf8(path).parent_path();
  if (dir.empty()) dir = ".";
  if (auto err = MakeDirectories(dir)) {
    return base::Errorf("error creating directory %s :%w", platform::Utf8FromPath(dir), *err);
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : table) object[key] = value;
  // A new file that only its owner can read, in place of whatever was there: a link planted at
  // the name is removed, never written through.
  if (auto err = platform::WriteNewFile(path, base::MarshalJSON(object) + "\n", platform::FileAccess::kOwnerOnly)) {
    if (err->HasKind(platform::kNewFileWriteFailed)) return base::Errorf("error encoding data %s :%w", path, *err);
    return base::Errorf("error creating file %s :%w", path, *err);
  }
  return std::nullopt;
}

}  // namespace utility
