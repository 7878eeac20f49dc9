// One thumbnail from one file: read, pick the decode path (direct for plain JPEG, PNG and WebP,
// libvips for the rest), fit, orient, encode. Runs on ThumbnailService's workers.
#pragma once

#include <filesystem>

#include "encode.h"
#include "resample.h"

namespace tlv::server::media {

// Files above this size skip the direct paths, which read the whole file into memory; libvips
// reads such files as it goes. 64 MB is beyond any 4-megapixel PNG.
constexpr std::uintmax_t kDirectMaxFileBytes = 64ull << 20;

//! ApiError 400 (not a picture, over the pixel limit), 404 (vanished), 500 (decoding failed).
//! direct = false sends every format through libvips (the benchmark compares the two).
Encoded make_thumbnail(const std::filesystem::path& src, Size box, bool direct = true);

}  // namespace tlv::server::media
