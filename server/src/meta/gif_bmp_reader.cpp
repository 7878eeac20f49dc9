// GIF and BMP: the size from the fixed header (see containers.h).
#include <cstdint>
#include <cstdlib>

#include "bytes.h"
#include "containers.h"

namespace tlv::server::meta {

ContainerInfo read_gif(Source& source) {
  ContainerInfo info;
  // Six signature bytes come first, then width and height as 16-bit little-endian values at
  // offsets 6 and 8.
  std::string_view h = source.read(0, 10);
  if (h.size() < 10 || sniff_picture_format(h) != PictureFormat::kGif) return info;
  info.width = load_le16(h.data() + 6);
  info.height = load_le16(h.data() + 8);
  info.valid = info.width > 0 && info.height > 0;
  return info;
}

ContainerInfo read_bmp(Source& source) {
  ContainerInfo info;
  std::string_view h = source.read(0, 26);
  // 22 bytes reach the end of the 16-bit sizes (20 + 2); the 32-bit layout needs 26 and checks
  // that itself below.
  if (h.size() < 22 || !h.starts_with("BM")) return info;
  std::uint32_t header_size = load_le32(h.data() + 14);
  std::int64_t width = 0, height = 0;
  if (header_size == 12) {  // BITMAPCOREHEADER: 16-bit sizes
    width = load_le16(h.data() + 18);
    height = load_le16(h.data() + 20);
  } else if (header_size >= 40 && h.size() >= 26) {
    // 32-bit signed; a negative height means rows stored top-down.
    width = static_cast<std::int32_t>(load_le32(h.data() + 18));
    // Widening before taking the absolute value keeps INT32_MIN from overflowing: it becomes
    // 2147483648, which the range check below then rejects. A height of -600 becomes 600.
    height = std::llabs(static_cast<std::int32_t>(load_le32(h.data() + 22)));
  }
  if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    info.valid = true;
  }
  return info;
}

}  // namespace tlv::server::meta
