// The BMP path: uncompressed 8-bit (palette), 24-bit and 32-bit Windows bitmaps, the kinds
// image tools write. libvips reads BMP only through ImageMagick, which stays blocked as a
// loader unfit for files from elsewhere, so this is BMP's only path; other variants (RLE, 1 and
// 4 bit, OS/2 headers) get no thumbnail.
#include <cstring>

#include "common/errors.h"
#include "decoders.h"
#include "image_probe.h"
#include "meta/bytes.h"

namespace tlv::server::media {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
// The file header and the smallest info header (OS/2's 12 bytes): fewer, and the file merely
// starts with "BM".
constexpr std::size_t kSmallestBmpBytes = kFileHeaderBytes + 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;  // BITMAPINFOHEADER; V4 (108) and V5 (124) extend it
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitfields = 3;

using meta::load_le16;
using meta::load_le32;

// One channel out of a 32-bit pixel by its mask, scaled to 8 bits.
struct Field {
  int shift = 0;
  std::uint32_t max = 0;
  explicit Field(std::uint32_t mask) {
    if (mask == 0) return;
    while ((mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    max = mask;
  }
  std::uint8_t operator()(std::uint32_t v) const {
    if (max == 0) return 255;
    return static_cast<std::uint8_t>(((v >> shift) & max) * 255 / max);
  }
};

[[noreturn]] void not_supported() {
  throw bad_request("This kind of BMP file (compressed or of few colours) gets no thumbnail.");
}

}  // namespace

Pixels decode_bmp_thumbnail(std::string_view file, Size box) {
  const auto* d = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t n = file.size();
  if (n < kSmallestBmpBytes) throw bad_request("The file is not a picture that can be shown.");
  if (n < kFileHeaderBytes + kInfoHeaderBytes) throw_decode_failure("the BMP header is cut short");
  const std::uint32_t offset = load_le32(d + 10);
  const std::uint32_t header = load_le32(d + 14);
  if (header < kInfoHeaderBytes) not_supported();
  const auto width = static_cast<std::int32_t>(load_le32(d + 18));
  const auto raw_height = static_cast<std::int32_t>(load_le32(d + 22));
  const int bpp = load_le16(d + 28);
  const std::uint32_t compression = load_le32(d + 30);
  if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) {
    throw bad_request("The file is not a picture that can be shown.");
  }
  const bool top_down = raw_height < 0;
  const std::uint32_t height =
      top_down ? static_cast<std::uint32_t>(-raw_height) : static_cast<std::uint32_t>(raw_height);
  check_picture_size(static_cast<std::uint64_t>(width), height);
  if (!(bpp == 8 || bpp == 24 || bpp == 32) ||
      !(compression == kRgb || compression == kBitfields) ||
      (compression == kBitfields && bpp != 32)) {
    not_supported();
  }
  if (std::uint64_t{static_cast<std::uint32_t>(width)} * height > kDirectMaxPixels) {
    throw bad_request("BMP pictures above 4 megapixels get no thumbnail.");
  }

  const std::size_t row_bytes = (static_cast<std::size_t>(width) * bpp / 8 + 3) & ~std::size_t{3};
  if (offset > n || row_bytes * height > n - offset)
    throw_decode_failure("the BMP data is cut short");

  // Colour masks: after a 40-byte header for BI_BITFIELDS, inside a V4/V5 header.
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (compression == kBitfields) {
    const std::size_t at = kFileHeaderBytes + kInfoHeaderBytes;
    if (n < at + 12) throw_decode_failure("the BMP colour masks are cut short");
    for (int i = 0; i < 3; ++i) masks[i] = load_le32(d + at + 4 * i);
    if (header >= 56 && n >= at + 16) masks[3] = load_le32(d + at + 12);
  }
  const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  const bool has_alpha = masks[3] != 0;

  const unsigned char* palette = d + kFileHeaderBytes + header;
  std::uint32_t colours = bpp == 8 ? load_le32(d + 46) : 0;
  if (bpp == 8 && (colours == 0 || colours > 256)) colours = 256;
  if (bpp == 8 && (kFileHeaderBytes + header + std::size_t{colours} * 4 > n)) {
    throw_decode_failure("the BMP palette is cut short");
  }

  const int channels = has_alpha ? 4 : 3;
  Pixels px(width, static_cast<int>(height), channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* in = d + offset + row_bytes * (top_down ? y : height - 1 - y);
    std::uint8_t* out = px.row(static_cast<int>(y));
    for (std::int32_t x = 0; x < width; ++x, out += px.channels) {
      if (bpp == 8) {
        const unsigned char* c = palette + 4 * std::min<std::uint32_t>(in[x], colours - 1);
        out[0] = c[2];
        out[1] = c[1];
        out[2] = c[0];
      } else if (bpp == 24) {
        out[0] = in[3 * x + 2];
        out[1] = in[3 * x + 1];
        out[2] = in[3 * x];
      } else {
        const std::uint32_t v = load_le32(in + 4 * x);
        out[0] = red(v);
        out[1] = green(v);
        out[2] = blue(v);
        if (has_alpha) out[3] = alpha(v);
      }
    }
  }
  return shrink_to(px, fit_inside({px.width, px.height}, box));
}

}  // namespace tlv::server::media
