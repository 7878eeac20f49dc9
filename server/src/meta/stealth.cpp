// Decoding the alpha-channel stealth form with libspng (see stealth.h).
#include "stealth.h"

#include <spng.h>

#include <cstring>
#include <memory>
#include <vector>

#include "caps.h"
#include "inflate.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

// Both signatures are 15 characters long, so the bit count taken from the plain one holds for
// either: 8 * 15 = 120 signature bits, and 152 with the length field.
constexpr std::string_view kPlainSignature = "stealth_pnginfo";
constexpr std::string_view kCompressedSignature = "stealth_pngcomp";
constexpr std::size_t kSignatureBits = 8 * kPlainSignature.size();
constexpr std::size_t kHeaderBits = kSignatureBits + 32;

// Counts from the most significant bit of each character: bit 9 is in character 1, shifted right
// by 6. AlphaBits::value must build numbers in the same order.
bool signature_bit(std::string_view signature, std::size_t i) {
  return (static_cast<unsigned char>(signature[i / 8]) >> (7 - i % 8)) & 1;
}

// The read position for libspng, which asks for the next bytes without giving an offset.
struct StreamState {
  Source* source;
  std::uint64_t offset;
};

// Copies at once, because the view ends with the next read. A short read counts as the end of the
// stream and leaves the offset alone.
int read_stream(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* state = static_cast<StreamState*>(user);
  std::string_view bytes = state->source->read(state->offset, length);
  if (bytes.size() < length) return SPNG_IO_EOF;
  std::memcpy(dest, bytes.data(), length);
  state->offset += length;
  return 0;
}

//! The alpha bits in column order: bit i lies in column i / height, row i % height.
class AlphaBits {
 public:
  AlphaBits(std::size_t width, std::size_t height)
      : width_(width), height_(height), bits_(width * height) {}
  // One row is scattered over all columns: with height 512, the pixel at x = 2, y = 5 becomes bit
  // 2 * 512 + 5 = 1029.
  void set_row(std::size_t y, const unsigned char* rgba) {
    for (std::size_t x = 0; x < width_; ++x) bits_[x * height_ + y] = (rgba[4 * x + 3] & 1) != 0;
  }
  std::size_t size() const { return bits_.size(); }
  // The first bit ends up highest. There is no range check: the caller keeps first + count within
  // size(), and count at 64 or less.
  std::uint64_t value(std::size_t first, std::size_t count) const {
    std::uint64_t v = 0;
    for (std::size_t i = first; i < first + count; ++i) v = (v << 1) | bits_[i];
    return v;
  }
  std::string bytes(std::size_t first, std::size_t count) const {
    std::string out(count, '\0');
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<char>(value(first + 8 * k, 8));
    return out;
  }

 private:
  std::size_t width_, height_;
  std::vector<bool> bits_;  // packed: a 100-megapixel picture takes 12.5 MB
};

}  // namespace

std::string read_stealth(Source& source, const PngInfo& png) {
  bool has_alpha = png.color_type == 4 || png.color_type == 6;
  std::uint64_t pixels = std::uint64_t(png.width) * std::uint64_t(png.height);
  // The lower bound also keeps the subtraction of kHeaderBits further down from wrapping.
  if (!png.valid || !has_alpha || png.bit_depth != 8 || pixels < kHeaderBits ||
      pixels > kMaxStealthPixels || png.width > kMaxStealthWidth) {
    return {};
  }
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return {};
  StreamState state{&source, 0};
  // Text chunks were read already; the bounds keep libspng from caching large ones again.
  spng_set_chunk_limits(ctx.get(), kMaxTextBytes, kMaxTextBytes);
  spng_set_image_limits(ctx.get(), static_cast<std::uint32_t>(png.width),
                        static_cast<std::uint32_t>(png.height));
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  if (spng_set_png_stream(ctx.get(), read_stream, &state) != 0) return {};
  spng_ihdr ihdr{};
  // The limits were tested on the probe's values, but the buffers are sized from libspng's header,
  // so the two must agree.
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.interlace_method != 0 ||
      ihdr.width != std::uint32_t(png.width) || ihdr.height != std::uint32_t(png.height)) {
    return {};
  }
  // Only sets up row-by-row decoding, hence no buffer. RGBA8 puts alpha at byte 3 for grey
  // pictures too.
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE) != 0) {
    return {};
  }

  std::size_t width = ihdr.width, height = ihdr.height;
  AlphaBits bits(width, height);
  std::vector<unsigned char> row(4 * width);
  // Each signature bit is checked as soon as its row is decoded, so a picture without stealth
  // data usually costs one or two rows; the rest is decoded only behind a whole signature.
  bool plain = true, compressed = true;
  for (std::size_t y = 0; y < height; ++y) {
    int status = spng_decode_row(ctx.get(), row.data(), row.size());
    // libspng reports the last row with SPNG_EOI instead of 0; earlier than that it means missing
    // rows.
    if (status != 0 && !(status == SPNG_EOI && y + 1 == height)) return {};
    bits.set_row(y, row.data());
    // Row y holds bits y, y + height and so on: with height 50, row 0 settles bits 0, 50 and 100.
    for (std::size_t i = y; i < kSignatureBits; i += height) {
      bool bit = bits.value(i, 1) != 0;
      plain = plain && bit == signature_bit(kPlainSignature, i);
      compressed = compressed && bit == signature_bit(kCompressedSignature, i);
    }
    if (!plain && !compressed) return {};
  }

  std::uint64_t length_bits = bits.value(kSignatureBits, 32);
  // The length counts bits: 800 means 100 bytes, and a remainder below 8 is dropped.
  if (length_bits > bits.size() - kHeaderBits || length_bits / 8 > kMaxTextBytes) return {};
  std::string payload = bits.bytes(kHeaderBits, static_cast<std::size_t>(length_bits / 8));
  // The signatures differ, so only one flag can still be true here.
  if (compressed) {
    auto inflated = inflate_capped(payload, kMaxTextBytes, Wrapper::kGzip);
    if (!inflated) return {};
    payload = std::move(*inflated);
  }
  return tidy_text(utf8_or_latin1(payload));
}

}  // namespace tlv::server::meta
