#include "http/body.h"

#include <algorithm>
#include <cstring>

namespace httpclient {

base::Result<size_t> BytesReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Status BytesReader::SeekStart() {
  pos_ = 0;
  return std::nullopt;
}

base::Result<std::string> ReadAll(ReadCloser& body) {
  std::string out;
  char buffer[16384];
  for (;;) {
    auto n = body.Read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

base::Result<size_t> BufferedBody::Read(char* buffer, size_t size) {
  if (closed_) return base::Error("http: read on closed response body");
  size_t n = std::min(size, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void BufferedBody::Close() {
  closed_ = true;
  std::string().swap(data_);
  pos_ = 0;
}

}  // namespace httpclient
