// Downscaling for thumbnails: the target size that fits a picture inside a box without
// enlarging it, and a box-filter (area-average) resampler. Used by the direct decode paths.
#pragma once

#include "pixels.h"

namespace tlv::server::media {

struct Size {
  int width;
  int height;
  bool operator==(const Size&) const = default;
};

//! The largest size with the picture's aspect ratio that fits inside box, never larger than
//! the picture itself; each side at least 1.
Size fit_inside(Size picture, Size box);

//! Area-average resampling to the given size (each output pixel is the coverage-weighted mean of
//! the source pixels under it). Only shrinks: a target larger than the source is an error.
Pixels shrink_to(const Pixels& src, Size target);

}  // namespace tlv::server::media
