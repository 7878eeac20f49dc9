// The direct decode paths for the common formats: each turns a whole file in memory into the
// finished thumbnail pixels (fitted inside the box, upright), or returns nothing when the file
// uses a feature it leaves to libvips (then the caller takes the libvips path). Each checks the
// pixel limit from the header first (ApiError 400) and reports a broken file as ApiError 500.
#pragma once

#include <tlv/mime.h>

#include <optional>
#include <string_view>

#include "pixels.h"
#include "resample.h"

namespace tlv::server::media {

// The direct paths hold a whole picture in memory (PNG its inflated rows, JPEG its DCT-scaled
// pixels, BMP its pixels; libvips streams instead), so they take up to 2048 x 2048 plus margin:
// 16 MB of RGBA per decode at most.
constexpr std::uint64_t kDirectMaxPixels = 4'300'000;

std::optional<Pixels> decode_jpeg_thumbnail(std::string_view file, Size box);
std::optional<Pixels> decode_png_thumbnail(std::string_view file, Size box);
std::optional<Pixels> decode_webp_thumbnail(std::string_view file, Size box);
//! BMP has no libvips path: unsupported variants are ApiError 400.
Pixels decode_bmp_thumbnail(std::string_view file, Size box);

//! The direct decoder of `format` applied to `file`; nothing for formats without one (AVIF, GIF,
//! unknown) and for files a decoder leaves to libvips.
std::optional<Pixels> decode_direct(PictureFormat format, std::string_view file, Size box);

//! ApiError 500 for a file whose pixels cannot be decoded.
[[noreturn]] void throw_decode_failure(const char* what);

}  // namespace tlv::server::media
