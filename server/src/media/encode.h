// Thumbnail encoders: JPEG for opaque pictures, WebP (with alpha) for pictures with transparency.
// Called by both decode paths once the thumbnail pixels exist.
#pragma once

#include <string>

#include "pixels.h"

namespace tlv::server::media {

// JPEG quality of thumbnails: 85 keeps generated pictures free of visible blocking at grid sizes
// while a 512 px thumbnail stays around 40-60 KB.
constexpr int kJpegQuality = 85;
// WebP quality for transparent thumbnails, matched to the JPEG setting.
constexpr int kWebpQuality = 85;
// WebP effort: method 0 encodes a 512 px picture in about 7 ms against 25 ms at the library's
// default of 4, for files a few percent larger. Encoding is the hot spot of a cold grid.
constexpr int kWebpMethod = 0;

struct Encoded {
  std::string bytes;
  std::string mime;  // "image/jpeg" or "image/webp"
};

std::string encode_jpeg(const Pixels& px, int quality = kJpegQuality);
std::string encode_webp(const Pixels& px, int quality = kWebpQuality);

//! WebP when some pixel is not fully opaque, else JPEG (an unused alpha channel is dropped).
Encoded encode_thumbnail(const Pixels& px);

}  // namespace tlv::server::media
