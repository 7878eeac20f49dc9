// What a thumbnail request learns from a file's first bytes: its format (to pick the decoder)
// and the pixel limit every decoder checks against the header before decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tlv::server::media {

// Pictures above 100 megapixels are refused: decoding one needs 300-400 MB per worker, and no
// generator or camera a user browses here writes them; it is also the decompression-bomb guard.
constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

enum class Format { kJpeg, kPng, kWebp, kBmp, kOther };

//! The format by signature (the extension is not trusted). kOther leaves it to libvips.
Format sniff_format(std::string_view head);

//! Throws ApiError 400 when a picture of this size is over the limit (or has no pixels).
void check_picture_size(std::uint64_t width, std::uint64_t height);

}  // namespace tlv::server::media
