// The general thumbnail path through libvips (every format it reads: GIF, TIFF, AVIF/HEIF,
// BMP, ... and the JPEG/PNG/WebP variants the direct paths leave to it), and libvips' one-time
// set-up. Called by ThumbnailService on its worker threads.
#pragma once

#include <filesystem>

#include "pixels.h"
#include "resample.h"

namespace tlv::server::media {

//! Starts libvips once per process (safe to call from every ThumbnailService).
void init_vips();

//! Thumbnail pixels fitted inside box, never enlarged, upright, first frame, 8-bit sRGB or gray
//! (with alpha when the picture has one). ApiError 400 for files libvips does not take as a
//! picture or over the pixel limit, 500 when decoding fails.
Pixels vips_thumbnail(const std::filesystem::path& src, Size box);

}  // namespace tlv::server::media
