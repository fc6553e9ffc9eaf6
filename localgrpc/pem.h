// PEM encoding (RFC 7468) of DER bytes: one block without headers, base64 in lines of 64
// characters.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace localgrpc {

// "-----BEGIN <type>-----\n", the base64 of `der` in lines of 64 characters each ending in "\n",
// "-----END <type>-----\n".
std::string EncodePEM(std::string_view type, std::span<const unsigned char> der);

}  // namespace localgrpc
