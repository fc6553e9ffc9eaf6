// File-system paths to and from the UTF-8 text the rest of the program uses (std::filesystem takes
// narrow text in the ANSI code page on Windows, so a plain std::string would not do).
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The path named by the UTF-8 text `text`.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The UTF-8 text of `path`.
inline std::string Utf8FromPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform
