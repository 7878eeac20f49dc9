// The 8-bit interleaved pixel buffer that the direct decoders fill and the resampler, the
// orientation step and the encoders work on (gray, gray+alpha, RGB or RGBA).
#pragma once

#include <cstdint>
#include <vector>

namespace tlv::server::media {

struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 0;                // 1, 2, 3 or 4; 2 and 4 carry alpha last
  std::vector<std::uint8_t> data;  // rows top to bottom, width * channels bytes each

  Pixels() = default;
  Pixels(int w, int h, int c)
      : width(w), height(h), channels(c), data(static_cast<std::size_t>(w) * h * c) {}
  std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
  std::uint8_t* row(int y) { return data.data() + stride() * y; }
  const std::uint8_t* row(int y) const { return data.data() + stride() * y; }
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

//! True when some pixel is not fully opaque (a buffer without alpha never is).
bool has_transparency(const Pixels& px);

//! Drops the alpha channel (gray+alpha becomes gray, RGBA becomes RGB).
Pixels without_alpha(const Pixels& px);

}  // namespace tlv::server::media
