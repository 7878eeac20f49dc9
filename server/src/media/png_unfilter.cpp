// PNG row unfiltering. Sub, Average and Paeth depend on the pixel to the left, so they run one
// pixel at a time; with SSE2 a whole 3- or 4-byte pixel is one vector step (the Paeth choice
// without branches), instead of a branchy loop per byte. Gray and gray+alpha rows, and machines
// without SSE2, take the byte loops.
#include "png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tlv::server::media {
namespace {

void sub_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t bpp) {
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] + (i >= bpp ? out[i - bpp] : 0);
}

void average_bytes(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                   std::size_t n, std::size_t bpp) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? out[i - bpp] : 0;
    out[i] = static_cast<std::uint8_t>(in[i] + ((a + prev[i]) >> 1));
  }
}

void paeth_bytes(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t n,
                 std::size_t bpp) {
  for (std::size_t i = 0; i < n; ++i) {
    const bool left = i >= bpp;
    const int a = left ? out[i - bpp] : 0;
    const int b = prev[i];
    const int c = left ? prev[i - bpp] : 0;
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<std::uint8_t>(in[i] + pred);
  }
}

#if defined(__SSE2__)

inline __m128i load4(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void store4(std::uint8_t* p, __m128i v) {
  const std::int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Each step writes 4 bytes; with 3-byte pixels the fourth is the next pixel's first byte,
// rewritten by the next step (or slack past the row's end).
void sub_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t bpp) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += bpp) {
    a = _mm_add_epi8(a, load4(in + i));
    store4(out + i, a);
  }
}

void average_pixels(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                    std::size_t n, std::size_t bpp) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += bpp) {
    const __m128i b = load4(prev + i);
    // avg_epu8 rounds up; the filter rounds down.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(mean, load4(in + i));
    store4(out + i, a);
  }
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// In 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; ties prefer a, then b.
void paeth_pixels(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                  std::size_t n, std::size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  __m128i c = zero;
  for (std::size_t i = 0; i < n; i += bpp) {
    const __m128i b = _mm_unpacklo_epi8(load4(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load4(in + i), zero);
    const __m128i to_b = _mm_sub_epi16(b, c);
    const __m128i to_a = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(to_b);
    const __m128i pb = abs16(to_a);
    const __m128i pc = abs16(_mm_add_epi16(to_a, to_b));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i pred =
        select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
    const __m128i sum =
        _mm_packus_epi16(_mm_and_si128(_mm_add_epi16(pred, x), _mm_set1_epi16(0xff)), zero);
    store4(out + i, sum);
    a = _mm_unpacklo_epi8(sum, zero);
    c = b;
  }
}

#endif

}  // namespace

bool unfilter_row(int filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                  std::size_t n, int bpp) {
  const auto step = static_cast<std::size_t>(bpp);
#if defined(__SSE2__)
  if (bpp >= 3) {
    switch (filter) {
      case 1:
        sub_pixels(in, out, n, step);
        return true;
      case 3:
        average_pixels(in, out, prev, n, step);
        return true;
      case 4:
        paeth_pixels(in, out, prev, n, step);
        return true;
      default:
        break;
    }
  }
#endif
  switch (filter) {
    case 0:
      std::memcpy(out, in, n);
      return true;
    case 1:
      sub_bytes(in, out, n, step);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i] + prev[i];
      return true;
    case 3:
      average_bytes(in, out, prev, n, step);
      return true;
    case 4:
      paeth_bytes(in, out, prev, n, step);
      return true;
    default:
      return false;
  }
}

}  // namespace tlv::server::media
