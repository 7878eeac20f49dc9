// Downscaling for thumbnails: the target size that fits a picture inside a box without
// enlarging it, and a box-filter (area-average) resampler. Used by the direct decode paths.
#pragma once

#include <vector>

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

//! Box-filter taps of one axis: output index i averages source indexes first[i] ..
//! first[i] + count[i] - 1 with the fixed-point weights at offset[i].
struct BoxTaps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int> weights;  // count[i] weights per output index, concatenated
  std::vector<int> offset;
};

//! Area-average shrinking fed one source row at a time, top to bottom: a decoder needs no
//! full-size buffer, only its current row. Throws std::invalid_argument for a target larger
//! than the source, std::logic_error for a wrong number of rows.
class RowShrinker {
 public:
  RowShrinker(Size source, int channels, Size target);
  void push(const std::uint8_t* row);  // source.width * channels bytes
  Pixels finish();                     // after the last source row

 private:
  Size source_;
  int channels_;
  Pixels out_;
  bool halve_ = false;       // exact halving across: the fast row path
  bool halve_down_ = false;  // exact halving down: row pairs averaged, no sums
  BoxTaps tx_, ty_;
  std::vector<std::uint8_t> mid_;    // the current row, resampled across
  std::vector<std::uint8_t> upper_;  // halving down: the first row of the pair
  std::vector<int> acc_[2];          // sums of the (at most two) open output rows
  int y_ = 0;                        // source rows pushed so far
  int open_ = 0;                     // first output row not yet written
};

//! Area-average resampling to the given size (each output pixel is the coverage-weighted mean of
//! the source pixels under it). Only shrinks: a target larger than the source is an error.
Pixels shrink_to(const Pixels& src, Size target);

}  // namespace tlv::server::media
