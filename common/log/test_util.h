// Helpers shared by the tests of this package.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/testenv.h"
#include "common/log/file.h"
#include "common/log/file_ops.h"
#include "common/log/formatter.h"

namespace common::logging::testing {

// Collects everything written to it.
class MemoryWriter : public Writer {
 public:
  base::Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return data.size();
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Renders an entry as its message and a line end, so tests control the byte counts exactly; the
// message "unrenderable" fails.
class MessageFormatter : public Formatter {
 public:
  base::Result<std::string> Format(const Entry& entry) const override {
    if (entry.message == "unrenderable") return base::Error("cannot render this entry");
    return entry.message + "\n";
  }
};

// A fresh directory, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("logging_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Restores the real rotation file-system calls at the end of the test.
class ScopedFileOps {
 public:
  ScopedFileOps() : saved_(RotationFileOps()) {}
  ~ScopedFileOps() { RotationFileOps() = saved_; }
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps saved_;
};

using common::config::ScopedEnv;

}  // namespace common::logging::testing
