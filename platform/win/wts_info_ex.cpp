#include "platform/win/wts_info_ex.h"

#include <cstring>

namespace platform {
namespace {

uint32_t ReadUint32(const void* buffer, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(buffer) + offset, sizeof value);
  return value;
}

}  // namespace

std::optional<WtsInfoEx> ReadWtsInfoEx(const void* buffer, size_t bytes) {
  if (buffer == nullptr || bytes < kWtsInfoExSessionFlagsOffset + sizeof(uint32_t)) return std::nullopt;
  if (ReadUint32(buffer, kWtsInfoExLevelOffset) != 1) return std::nullopt;
  return WtsInfoEx{ReadUint32(buffer, kWtsInfoExSessionIdOffset), ReadUint32(buffer, kWtsInfoExSessionStateOffset),
                   ReadUint32(buffer, kWtsInfoExSessionFlagsOffset)};
}

}  // namespace platform
