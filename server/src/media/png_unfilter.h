// Reverses the PNG row filters (None, Sub, Up, Average, Paeth) of 8-bit pictures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlv::server::media {

//! The bytes a caller must allow past the end of `in`, `prev` and `out`: the 3-byte-pixel path
//! moves 4 bytes at a time.
constexpr std::size_t kUnfilterSlack = 4;

//! Unfilters one row of n bytes with bpp bytes per pixel (1-4) into out. prev is the unfiltered
//! row above, or a row of zeros for the first row. Returns false for an unknown filter type.
bool unfilter_row(int filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
                  std::size_t n, int bpp);

}  // namespace tlv::server::media
