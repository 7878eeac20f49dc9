// One thumbnail from one file: read, pick the decode path (direct for plain JPEG, PNG and WebP,
// libvips for the rest), fit, orient, encode. ThumbnailService runs the direct paths on the
// requesting thread and libvips on its workers.
#pragma once

#include <filesystem>
#include <optional>

#include "encode.h"
#include "resample.h"

namespace tlv::server::media {

// Files above this size skip the direct paths, which read the whole file into memory; libvips
// reads such files as it goes. 32 MB is beyond any PNG of the 4.3 megapixels the direct path
// takes (16 MB of RGBA stored even without compression).
constexpr std::uintmax_t kDirectMaxFileBytes = 32ull << 20;

//! ApiError 400 (not a picture, over the pixel limit), 404 (vanished), 500 (decoding failed).
//! direct = false sends every format through libvips (the benchmark compares the two).
Encoded make_thumbnail(const std::filesystem::path& src, Size box, bool direct = true);

//! make_thumbnail's first half: nothing when the file is left to libvips (not a format the
//! direct paths take, one of their variants or size limits, or direct = false). BMP is made here
//! whatever direct says.
std::optional<Encoded> make_direct_thumbnail(const std::filesystem::path& src, Size box,
                                             bool direct);

//! make_thumbnail's second half, for what make_direct_thumbnail left.
Encoded make_vips_thumbnail(const std::filesystem::path& src, Size box);

}  // namespace tlv::server::media
