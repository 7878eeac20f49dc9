// EXIF orientation (read by meta/exif_reader.h): turning a pixel buffer so that it shows upright.
// Used by the direct decoders; libvips applies it itself on its path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels.h"
#include "resample.h"

namespace tlv::server::media {

//! Whether the orientation swaps width and height (5 to 8).
inline bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

//! The thumbnail size in the file's own (stored) orientation: the shown picture fitted inside
//! box, with the sides swapped back when the orientation turns it by 90 degrees.
Size fit_stored(Size stored, Size box, int orientation);

//! The buffer turned and mirrored so that orientation 1 results.
Pixels apply_orientation(Pixels px, int orientation);

}  // namespace tlv::server::media
