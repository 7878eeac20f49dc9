// The direct WebP path for still pictures: libwebp decodes and scales in one pass (its rescaler
// averages the covered area), so no full-size buffer exists; the EXIF chunk's orientation is
// applied afterwards. Animations (first frame) go to libvips.
#include <webp/decode.h>

#include <cstring>

#include "decoders.h"
#include "image_probe.h"
#include "meta/bytes.h"
#include "meta/exif_reader.h"
#include "orientation.h"

namespace tlv::server::media {
namespace {

constexpr std::size_t kRiffHeaderBytes = 12;  // "RIFF", size, "WEBP"
constexpr std::size_t kChunkHeaderBytes = 8;  // four-character code, little-endian size

// The orientation in the EXIF chunk of an extended file; 1 without one.
int orientation_of(std::string_view file) {
  std::size_t at = kRiffHeaderBytes;
  while (at <= file.size() && file.size() - at >= kChunkHeaderBytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    const std::size_t len = meta::load_le32(p + 4);
    if (len > file.size() - at - kChunkHeaderBytes) return 1;
    if (std::memcmp(p, "EXIF", 4) == 0) {
      return meta::read_exif(file.substr(at + kChunkHeaderBytes, len)).orientation;
    }
    at += kChunkHeaderBytes + len + (len & 1);
  }
  return 1;
}

}  // namespace

std::optional<Pixels> decode_webp_thumbnail(std::string_view file, Size box) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, file.size(), &features) != VP8_STATUS_OK) {
    throw_decode_failure("the WebP header is not valid");
  }
  check_picture_size(static_cast<std::uint64_t>(features.width),
                     static_cast<std::uint64_t>(features.height));
  if (features.has_animation) return std::nullopt;

  const int orientation = orientation_of(file);
  const Size target = fit_stored({features.width, features.height}, box, orientation);
  Pixels px(target.width, target.height, features.has_alpha ? 4 : 3);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw_decode_failure("libwebp could not start");
  if (target.width != features.width || target.height != features.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = target.width;
    config.options.scaled_height = target.height;
  }
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = px.data.data();
  config.output.u.RGBA.stride = static_cast<int>(px.stride());
  config.output.u.RGBA.size = px.data.size();
  const VP8StatusCode status = WebPDecode(data, file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw_decode_failure("the WebP data is damaged");
  return apply_orientation(px, orientation);
}

}  // namespace tlv::server::media
