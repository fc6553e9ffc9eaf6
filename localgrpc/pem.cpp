/*
 * Encodes DER one output line at a time. As 48 is a multiple of 3, a full chunk needs no padding,
 * and the separately encoded lines join into one valid base64 text.
 */
#include "localgrpc/pem.h"

#include <openssl/evp.h>

#include <algorithm>

namespace localgrpc {

namespace {

// Bytes of DER that fill one line of 64 base64 characters.
constexpr size_t kBytesPerLine = 48;

}  // namespace

std::string EncodePEM(std::string_view type, std::span<const unsigned char> der) {
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  // 64 characters and the null that EVP_EncodeBlock adds.
  unsigned char line[65];
  for (size_t offset = 0; offset < der.size(); offset += kBytesPerLine) {
    size_t chunk = std::min(kBytesPerLine, der.size() - offset);
    // The length leaves out that null; 49 bytes give lines of 64 and 4.
    int length = EVP_EncodeBlock(line, der.data() + offset, static_cast<int>(chunk));
    out.append(reinterpret_cast<const char*>(line), static_cast<size_t>(length));
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

}  // namespace localgrpc
