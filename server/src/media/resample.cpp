// Box-filter downscaling for the direct decode paths, and the fit-inside size rule that every
// path (libvips included) shares. Called by the thumbnail pipeline after decoding.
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

struct Taps {
  std::vector<int> first;    // first source index per output index
  std::vector<int> count;    // taps per output index
  std::vector<int> weights;  // count[i] weights per output index, concatenated
  std::vector<int> offset;   // where output index i's weights start
};

Taps box_taps(int in, int out) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  for (int i = 0; i < out; ++i) {
    const double left = i * scale;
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
      if (largest < 0 || w > t.weights[largest]) largest = static_cast<int>(t.weights.size()) - 1;
      sum += w;
    }
    t.weights[largest] += kWeightOne - sum;  // rounding left-over goes to the widest tap
  }
  return t;
}

inline std::uint8_t clamp_round(int acc) {
  const int v = (acc + kWeightOne / 2) >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

Size fit_inside(Size picture, Size box) {
  if (picture.width <= box.width && picture.height <= box.height) return picture;
  const double scale = std::min(static_cast<double>(box.width) / picture.width,
                                static_cast<double>(box.height) / picture.height);
  const int w = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, box.width);
  const int h = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, box.height);
  return {w, h};
}

namespace {

// Exact halving, the common case (1024 px pictures in a 512 px grid): each output value is the
// rounded mean of a 2 x 2 block.
template <int C>
Pixels halve(const Pixels& src) {
  Pixels dst(src.width / 2, src.height / 2, C);
  for (int y = 0; y < dst.height; ++y) {
    const std::uint8_t* a = src.row(2 * y);
    const std::uint8_t* b = src.row(2 * y + 1);
    std::uint8_t* out = dst.row(y);
    for (int x = 0; x < dst.width; ++x, a += 2 * C, b += 2 * C, out += C) {
      for (int ch = 0; ch < C; ++ch) {
        out[ch] = static_cast<std::uint8_t>((a[ch] + a[ch + C] + b[ch] + b[ch + C] + 2) >> 2);
      }
    }
  }
  return dst;
}

template <int C>
void horizontal_pass(const Pixels& src, const Taps& tx, Pixels& mid) {
  for (int y = 0; y < src.height; ++y) {
    const std::uint8_t* in = src.row(y);
    std::uint8_t* out = mid.row(y);
    for (int x = 0; x < mid.width; ++x) {
      const int* w = &tx.weights[tx.offset[x]];
      const std::uint8_t* p = in + static_cast<std::size_t>(tx.first[x]) * C;
      int acc[C] = {};
      for (int k = 0; k < tx.count[x]; ++k, p += C) {
        for (int ch = 0; ch < C; ++ch) acc[ch] += p[ch] * w[k];
      }
      for (int ch = 0; ch < C; ++ch) out[x * C + ch] = clamp_round(acc[ch]);
    }
  }
}

}  // namespace

Pixels shrink_to(const Pixels& src, Size target) {
  if (target.width > src.width || target.height > src.height || target.width < 1 ||
      target.height < 1) {
    throw std::invalid_argument("shrink_to only shrinks");
  }
  if (target.width == src.width && target.height == src.height) return src;
  const int c = src.channels;
  if (target.width * 2 == src.width && target.height * 2 == src.height) {
    switch (c) {
      case 1: return halve<1>(src);
      case 2: return halve<2>(src);
      case 3: return halve<3>(src);
      default: return halve<4>(src);
    }
  }

  // Horizontal pass: every source row to target.width pixels.
  Pixels mid;
  if (target.width == src.width) {
    mid = src;
  } else {
    mid = Pixels(target.width, src.height, c);
    const Taps tx = box_taps(src.width, target.width);
    switch (c) {
      case 1: horizontal_pass<1>(src, tx, mid); break;
      case 2: horizontal_pass<2>(src, tx, mid); break;
      case 3: horizontal_pass<3>(src, tx, mid); break;
      default: horizontal_pass<4>(src, tx, mid); break;
    }
  }
  if (target.height == src.height) return mid;

  // Vertical pass: weighted sums of whole rows, which the compiler vectorises.
  Pixels dst(target.width, target.height, c);
  const Taps ty = box_taps(src.height, target.height);
  std::vector<int> acc(mid.stride());
  for (int y = 0; y < target.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int* w = &ty.weights[ty.offset[y]];
    for (int k = 0; k < ty.count[y]; ++k) {
      const std::uint8_t* in = mid.row(ty.first[y] + k);
      const int wk = w[k];
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += in[i] * wk;
    }
    std::uint8_t* out = dst.row(y);
    for (std::size_t i = 0; i < acc.size(); ++i) out[i] = clamp_round(acc[i]);
  }
  return dst;
}

}  // namespace tlv::server::media
