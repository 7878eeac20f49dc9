// Fixed-width integer loads in either byte order, for the format readers here and the thumbnail
// decoders of media/. Callers check that the bytes exist before loading.
#pragma once

#include <cstdint>

namespace tlv::server::meta {

inline std::uint16_t load_be16(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline std::uint16_t load_le16(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((b[1] << 8) | b[0]);
}
inline std::uint32_t load_be32(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         b[3];
}
inline std::uint32_t load_le32(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) |
         b[0];
}
inline std::uint32_t load_le24(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
}

}  // namespace tlv::server::meta
