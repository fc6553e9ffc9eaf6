// Request and response bodies.
#pragma once

#include <cstddef>
#include <string>

#include "common/base/error.h"

namespace httpclient {

// A request body that can be read again from its first byte, so that a request can be repeated.
class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  // Reads up to `size` bytes into `buffer`; 0 means the end of the body.
  virtual base::Result<size_t> Read(char* buffer, size_t size) = 0;
  // Moves back to the first byte.
  virtual base::Status SeekStart() = 0;
};

// A ReadSeeker over bytes held in memory.
class BytesReader final : public ReadSeeker {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buffer, size_t size) override;
  base::Status SeekStart() override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// A response body: read it, then close it.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to `size` bytes into `buffer`; 0 means the end of the body.
  virtual base::Result<size_t> Read(char* buffer, size_t size) = 0;
  // Releases the body; later reads fail.
  virtual void Close() = 0;
};

// Everything left in `body` (it stays open).
base::Result<std::string> ReadAll(ReadCloser& body);

// A response body received in full and held in memory.
class BufferedBody final : public ReadCloser {
 public:
  explicit BufferedBody(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(char* buffer, size_t size) override;
  void Close() override;

 private:
  std::string data_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace httpclient
