// EXIF orientation for the direct JPEG path: the tag reader (bounds-checked: the block comes
// from the file) and the eight turn/mirror cases applied to a decoded thumbnail.
#include "orientation.h"

#include <cstring>

#include "meta/bytes.h"

namespace tlv::server::media {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

struct Reader {
  const std::uint8_t* d;
  std::size_t n;
  bool little;
  bool ok(std::size_t at, std::size_t len) const { return at <= n && len <= n - at; }
  std::uint16_t u16(std::size_t at) const {
    return little ? meta::load_le16(d + at) : meta::load_be16(d + at);
  }
  std::uint32_t u32(std::size_t at) const {
    return little ? meta::load_le32(d + at) : meta::load_be32(d + at);
  }
};

}  // namespace

int exif_orientation(const std::uint8_t* data, std::size_t size) {
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (size < 8) return 1;
  Reader r{data, size, false};
  if (std::memcmp(data, "II*\0", 4) == 0) {
    r.little = true;
  } else if (std::memcmp(data, "MM\0*", 4) != 0) {
    return 1;
  }
  const std::size_t ifd = r.u32(4);
  if (!r.ok(ifd, 2)) return 1;
  const std::size_t entries = r.u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    if (!r.ok(at, 12)) return 1;
    if (r.u16(at) == kOrientationTag && r.u16(at + 2) == kTypeShort) {
      const int v = r.u16(at + 8);
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

Size fit_stored(Size stored, Size box, int orientation) {
  if (!orientation_swaps_sides(orientation)) return fit_inside(stored, box);
  const Size shown = fit_inside({stored.height, stored.width}, box);
  return {shown.height, shown.width};
}

Pixels apply_orientation(Pixels px, int orientation) {
  if (orientation < 2 || orientation > 8) return px;
  const int w = px.width;
  const int h = px.height;
  const int c = px.channels;
  const bool swap = orientation_swaps_sides(orientation);
  Pixels out(swap ? h : w, swap ? w : h, c);
  for (int dy = 0; dy < out.height; ++dy) {
    std::uint8_t* o = out.row(dy);
    for (int dx = 0; dx < out.width; ++dx) {
      int sx = dx;
      int sy = dy;
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          sx = w - 1 - dy;
          sy = dx;
          break;
      }
      std::memcpy(o + static_cast<std::size_t>(dx) * c,
                  px.row(sy) + static_cast<std::size_t>(sx) * c, c);
    }
  }
  return out;
}

}  // namespace tlv::server::media
