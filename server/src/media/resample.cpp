// Box-filter downscaling for the direct decode paths (row by row, so a decoder can stream), and
// the fit-inside size rule that every path (libvips included) shares.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tlv::server::media {
namespace {

// Fixed-point weights: 14 fractional bits keep 255 * 2^14 * taps far inside int32 for any
// shrink factor a 100-megapixel limit allows.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// Output index i covers the source interval from i * scale to (i + 1) * scale, and each source
// index is weighted by how much of it lies inside. For 3 to 2 the scale is 1.5: output 0 takes
// indexes 0 and 1 with weights 10923 and 5461, output 1 takes indexes 1 and 2 with 5461 and 10923.
// Index 1 is shared, so neighbouring outputs can have overlapping taps. Needs out between 1 and
// in.
BoxTaps box_taps(int in, int out) {
  BoxTaps t;
  const double scale = static_cast<double>(in) / out;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  for (int i = 0; i < out; ++i) {
    const double left = i * scale;
    // Capped at in, because floating-point rounding of the last product could land just past the
    // end and add a tap outside the source.
    const double right = std::min<double>(in, (i + 1) * scale);
    const int j0 = static_cast<int>(std::floor(left));
    const int j1 = std::min(in, static_cast<int>(std::ceil(right)));
    t.first[i] = j0;
    t.count[i] = j1 - j0;
    t.offset[i] = static_cast<int>(t.weights.size());
    int sum = 0;
    int largest = -1;
    for (int j = j0; j < j1; ++j) {
      const double cover = std::min<double>(right, j + 1) - std::max<double>(left, j);
      const int w = static_cast<int>(std::lround(cover / (right - left) * kWeightOne));
      t.weights.push_back(w);
      // The strict comparison keeps the first of equally wide taps.
      if (largest < 0 || w > t.weights[largest]) largest = static_cast<int>(t.weights.size()) - 1;
      sum += w;
    }
    // The weights of one output must add up to exactly kWeightOne, or a flat area would change
    // brightness. For 3 to 1 each tap rounds to 5461, the sum is 16383, and the missing 1 makes
    // the first tap 5462.
    t.weights[largest] += kWeightOne - sum;  // rounding left-over goes to the widest tap
  }
  return t;
}

// Adding half of kWeightOne before the shift rounds to nearest instead of down. The samples 0,
// 100, 255 with weights 5462, 5461, 5461 sum to 1938655, which comes out as 118.
inline std::uint8_t clamp_round(int acc) {
  const int v = (acc + kWeightOne / 2) >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

Size fit_inside(Size picture, Size box) {
  if (picture.width <= box.width && picture.height <= box.height) return picture;
  // The tighter side decides: 2000 x 1000 in 512 x 512 gives ratios 0.256 and 0.512, so 0.256 is
  // used and the result is 512 x 256.
  const double scale = std::min(static_cast<double>(box.width) / picture.width,
                                static_cast<double>(box.height) / picture.height);
  // The lower bound matters for extreme shapes: a side of 3 scaled by 0.0256 rounds to 0 and is
  // raised to 1. The box sides must be at least 1, since std::clamp needs its low bound not above
  // its high one.
  const int w = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, box.width);
  const int h = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, box.height);
  return {w, h};
}

namespace {

// Exact halving of a row, the common case (1024 px pictures in a 512 px grid).
template <int C>
void halve_row(const std::uint8_t* in, std::uint8_t* out, int out_width) {
  // Reads 2 * out_width source pixels. The + 1 rounds a half upwards, so 10 and 11 give 11, as
  // clamp_round does for two equal weights.
  for (int x = 0; x < out_width; ++x, in += 2 * C, out += C) {
    for (int ch = 0; ch < C; ++ch)
      out[ch] = static_cast<std::uint8_t>((in[ch] + in[ch + C] + 1) >> 1);
  }
}

// Sums the channels of one output pixel side by side over its taps, then rounds once at the end,
// so no error builds up between taps. The taps must come from box_taps for this source width and
// out_width.
template <int C>
void resample_row(const std::uint8_t* in, const BoxTaps& tx, std::uint8_t* out, int out_width) {
  for (int x = 0; x < out_width; ++x) {
    const int* w = &tx.weights[tx.offset[x]];
    const std::uint8_t* p = in + static_cast<std::size_t>(tx.first[x]) * C;
    int acc[C] = {};
    for (int k = 0; k < tx.count[x]; ++k, p += C) {
      for (int ch = 0; ch < C; ++ch) acc[ch] += p[ch] * w[k];
    }
    for (int ch = 0; ch < C; ++ch) out[x * C + ch] = clamp_round(acc[ch]);
  }
}

}  // namespace

RowShrinker::RowShrinker(Size source, int channels, Size target)
    : source_(source), channels_(channels), out_(target.width, target.height, channels) {
  if (target.width > source.width || target.height > source.height || target.width < 1 ||
      target.height < 1 || channels < 1 || channels > 4) {
    throw std::invalid_argument("RowShrinker only shrinks");
  }
  // The two axes choose their method independently, so a picture may be halved across and
  // area-averaged down, or the reverse.
  halve_ = target.width * 2 == source.width;
  halve_down_ = target.height * 2 == source.height;
  // tx_ stays empty when the width is kept or halved; push() tests for those two cases before it
  // would touch the taps.
  if (!halve_ && target.width != source.width) tx_ = box_taps(source.width, target.width);
  mid_.resize(out_.stride());
  if (halve_down_) {
    upper_.resize(out_.stride());
  } else {
    // Also used when the height is unchanged: each output row then has a single tap of full
    // weight, so the row passes through with its values intact.
    ty_ = box_taps(source.height, target.height);
    for (auto& a : acc_) a.assign(out_.stride(), 0);
  }
}

// Works in two stages: the row is first brought to the target width in mid_, then combined with
// its neighbours down the picture. Shrinking across first keeps the vertical sums as short as an
// output row.
void RowShrinker::push(const std::uint8_t* row) {
  if (y_ >= source_.height) throw std::logic_error("RowShrinker got more rows than it expects");
  const int w = out_.width;
  if (w == source_.width) {
    std::copy(row, row + out_.stride(), mid_.begin());
  } else if (halve_) {
    switch (channels_) {
      case 1:
        halve_row<1>(row, mid_.data(), w);
        break;
      case 2:
        halve_row<2>(row, mid_.data(), w);
        break;
      case 3:
        halve_row<3>(row, mid_.data(), w);
        break;
      default:
        halve_row<4>(row, mid_.data(), w);
        break;
    }
  } else {
    switch (channels_) {
      case 1:
        resample_row<1>(row, tx_, mid_.data(), w);
        break;
      case 2:
        resample_row<2>(row, tx_, mid_.data(), w);
        break;
      case 3:
        resample_row<3>(row, tx_, mid_.data(), w);
        break;
      default:
        resample_row<4>(row, tx_, mid_.data(), w);
        break;
    }
  }
  if (halve_down_) {
    // Two source rows of equal weight per output row: the same rounding as the weighted sums
    // below, in bytes.
    if ((y_ & 1) == 0) {
      // Parks the first row of a pair without copying. The old upper_ buffer becomes mid_, and the
      // next push overwrites it completely.
      mid_.swap(upper_);
    } else {
      std::uint8_t* out = out_.row(open_++);
      for (std::size_t b = 0; b < mid_.size(); ++b) {
        out[b] = static_cast<std::uint8_t>((upper_[b] + mid_[b] + 1) >> 1);
      }
    }
    ++y_;
    return;
  }
  // A source row adds to the (at most two) output rows it overlaps; an output row is done after
  // its last source row.
  for (int i = open_; i < out_.height && ty_.first[i] <= y_; ++i) {
    const int k = y_ - ty_.first[i];
    if (k >= ty_.count[i]) continue;
    const int weight = ty_.weights[ty_.offset[i] + k];
    // Two open output rows are always neighbours, so the parity of the index gives each its own
    // sums.
    std::vector<int>& acc = acc_[i & 1];
    for (std::size_t b = 0; b < acc.size(); ++b) acc[b] += mid_[b] * weight;
  }
  while (open_ < out_.height && ty_.first[open_] + ty_.count[open_] - 1 <= y_) {
    std::vector<int>& acc = acc_[open_ & 1];
    std::uint8_t* out = out_.row(open_);
    for (std::size_t b = 0; b < acc.size(); ++b) out[b] = clamp_round(acc[b]);
    // Output row open_ + 2 uses the same sums next and must start from zero.
    std::fill(acc.begin(), acc.end(), 0);
    ++open_;
  }
  ++y_;
}

// The row count check ensures that no output row is left unwritten. The picture is moved out, so
// the shrinker is used up afterwards.
Pixels RowShrinker::finish() {
  if (y_ != source_.height) throw std::logic_error("RowShrinker got fewer rows than it expects");
  return std::move(out_);
}

Pixels shrink_to(const Pixels& src, Size target) {
  if (target.width == src.width && target.height == src.height) return src;
  RowShrinker shrinker({src.width, src.height}, src.channels, target);
  for (int y = 0; y < src.height; ++y) shrinker.push(src.row(y));
  return shrinker.finish();
}

}  // namespace tlv::server::media
