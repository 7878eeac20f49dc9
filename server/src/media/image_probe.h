// The pixel limit every decoder checks against a picture's header before decoding anything
// (the format itself is sniffed by tlv/mime.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tlv::server::media {

// Pictures above 100 megapixels are refused: decoding one needs 300-400 MB per worker, and no
// generator or camera a user browses here writes them; it is also the decompression-bomb guard.
constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

//! Throws ApiError 400 when a picture of this size is over the limit (or has no pixels).
void check_picture_size(std::uint64_t width, std::uint64_t height);

}  // namespace tlv::server::media
