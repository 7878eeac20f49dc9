// The eight turn/mirror cases of EXIF orientation, applied to a decoded thumbnail.
#include "orientation.h"

#include <cstring>

namespace tlv::server::media {

// The box limits the upright picture, so the sides are swapped before fitting and swapped back
// after. With 4000 x 3000 stored, orientation 6 and a 400 x 200 box, 3000 x 4000 fits as 150 x 200
// and 200 x 150 is returned.
Size fit_stored(Size stored, Size box, int orientation) {
  if (!orientation_swaps_sides(orientation)) return fit_inside(stored, box);
  const Size shown = fit_inside({stored.height, stored.width}, box);
  return {shown.height, shown.width};
}

// Walks the output and looks up the stored pixel (sx, sy) for each place. Orientation 1 and values
// outside 1 to 8 leave the buffer as it is.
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
        // A clockwise quarter turn: with h = 2, output (0, 0) reads stored (0, 1), the bottom left
        // pixel.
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
