// The direct PNG path for 8-bit, non-interlaced gray/RGB/alpha pictures (what generators
// write): the chunk walk collects IDAT, libdeflate inflates it in one call (about 1.7x faster
// than zlib) into one buffer holding the whole filtered picture, and each row is then unfiltered
// and handed to the box filter.
// An eXIf chunk's orientation is applied. Palette, 16-bit, interlaced and colour-key (tRNS)
// files go to libvips.
#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoders.h"
#include "image_probe.h"
#include "meta/bytes.h"
#include "meta/exif_reader.h"
#include "meta/png_chunks.h"
#include "meta/source.h"
#include "orientation.h"
#include "png_unfilter.h"

namespace tlv::server::media {
namespace {

using meta::load_be32;

int channels_of(int colour_type) {
  switch (colour_type) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;  // palette and invalid types
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

}  // namespace

std::optional<Pixels> decode_png_thumbnail(std::string_view file, Size box) {
  const std::size_t n = file.size();
  meta::MemorySource source(file);
  meta::PngChunkWalker chunks(source);
  const std::optional<meta::PngChunk> header = chunks.next();
  if (!header || header->type() != "IHDR" || header->length < 13 || header->end() > n) {
    throw_decode_failure("the PNG header is missing");
  }
  const auto* ihdr = reinterpret_cast<const unsigned char*>(file.data() + header->body);
  const std::uint32_t width = load_be32(ihdr);
  const std::uint32_t height = load_be32(ihdr + 4);
  const int depth = ihdr[8];
  const int colour_type = ihdr[9];
  const int interlace = ihdr[12];
  check_picture_size(width, height);
  const int channels = channels_of(colour_type);
  if (depth != 8 || channels == 0 || interlace != 0 ||
      std::uint64_t{width} * height > kDirectMaxPixels) {
    return std::nullopt;
  }

  // The compressed stream: a view of the file when it is one IDAT chunk, else the chunks joined.
  std::vector<std::string_view> parts;
  std::size_t compressed = 0;
  int orientation = 1;
  bool ended = false;
  while (!ended) {
    const std::optional<meta::PngChunk> chunk = chunks.next();
    if (!chunk || chunk->end() > n) throw_decode_failure("the PNG file is cut short");
    const std::string_view body = file.substr(chunk->body, chunk->length);
    if (chunk->type() == "IDAT") {
      parts.push_back(body);
      compressed += body.size();
    } else if (chunk->type() == "eXIf") {
      orientation = meta::read_exif(body).orientation;
    } else if (chunk->type() == "tRNS") {
      return std::nullopt;
    } else if (chunk->type() == "IEND") {
      ended = true;
    }
  }

  const std::size_t row_bytes = std::size_t{width} * channels;
  const std::size_t raw_size = (row_bytes + 1) * height;
  std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size + kUnfilterSlack]);
  std::size_t got = 0;
  std::string joined;
  std::string_view idat = parts.size() == 1 ? parts[0] : std::string_view();
  if (parts.size() > 1) {
    joined.reserve(compressed);
    for (std::string_view p : parts) joined.append(p);
    idat = joined;
  }
  const libdeflate_result r = libdeflate_zlib_decompress(thread_decompressor(), idat.data(),
                                                         idat.size(), raw.get(), raw_size, &got);
  if (r != LIBDEFLATE_SUCCESS || got != raw_size) throw_decode_failure("the PNG data is damaged");
  joined = std::string();

  // Rows are unfiltered into two alternating buffers (a row needs the one above; the first row's
  // "above" is the second buffer, still zeros) and fed to the shrinker: besides the inflated
  // buffer, no second full-size copy is made.
  const Size stored{static_cast<int>(width), static_cast<int>(height)};
  RowShrinker shrinker(stored, channels, fit_stored(stored, box, orientation));
  std::vector<std::uint8_t> rows[2] = {std::vector<std::uint8_t>(row_bytes + kUnfilterSlack),
                                       std::vector<std::uint8_t>(row_bytes + kUnfilterSlack)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* in = raw.get() + y * (row_bytes + 1);
    std::uint8_t* out = rows[y & 1].data();
    if (!unfilter_row(in[0], in + 1, out, rows[(y + 1) & 1].data(), row_bytes, channels)) {
      throw_decode_failure("a PNG row has an unknown filter");
    }
    shrinker.push(out);
  }
  raw.reset();
  return apply_orientation(shrinker.finish(), orientation);
}

}  // namespace tlv::server::media
