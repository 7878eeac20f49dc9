// Small whole-buffer helpers on Pixels used by the thumbnail pipeline before encoding.
#include "pixels.h"

namespace tlv::server::media {

// Starts at the first alpha byte and steps by whole pixels (3, 7, 11 for RGBA), stopping at the
// first value below 255.
bool has_transparency(const Pixels& px) {
  if (!px.has_alpha()) return false;
  const std::size_t c = px.channels;
  for (std::size_t i = c - 1; i < px.data.size(); i += c) {
    if (px.data[i] != 255) return true;
  }
  return false;
}

Pixels without_alpha(const Pixels& px) {
  if (!px.has_alpha()) return px;
  const int c = px.channels - 1;
  Pixels out(px.width, px.height, c);
  const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
  const std::uint8_t* in = px.data.data();
  std::uint8_t* o = out.data.data();
  // The input moves one byte further per pixel than the output, which skips alpha: the third RGBA
  // pixel is read at 8 and written at 6.
  for (std::size_t i = 0; i < n; ++i, in += c + 1, o += c) {
    for (int ch = 0; ch < c; ++ch) o[ch] = in[ch];
  }
  return out;
}

}  // namespace tlv::server::media
