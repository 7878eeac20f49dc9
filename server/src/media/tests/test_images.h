// Pictures made by the media tests (with libvips, so they come from an independent writer) and
// the similarity measure they are compared with.
#pragma once

#include <filesystem>
#include <string>
#include <vips/vips8>

#include "pixels.h"

namespace tlv::server::media::testing {

//! A w x h picture: red rises left to right, green top to bottom, blue constant, so every
//! region differs and a turned or mirrored result is visible. With alpha, the right half is
//! half transparent.
vips::VImage gradient(int w, int h, bool alpha = false);

//! Writes an image; the suffix picks the format, options go to libvips' saver ("[Q=90]").
std::filesystem::path save(const vips::VImage& img, const std::filesystem::path& file,
                           const std::string& options = "");

//! Writes an uncompressed BMP: 24-bit for 3 bands, 32-bit with BI_BITFIELDS masks for 4
//! (alpha in the top byte), rows bottom-up unless top_down.
std::filesystem::path save_bmp(const vips::VImage& img, const std::filesystem::path& file,
                               bool top_down = false);

//! Decodes encoded bytes (JPEG/WebP/PNG) to an image.
vips::VImage decode(const std::string& bytes);

//! Mean absolute difference per band value (0 = identical, 255 = opposite), after bringing b to
//! a's size and band count.
double mean_abs_diff(const vips::VImage& a, const vips::VImage& b);

vips::VImage to_image(const Pixels& px);

//! A fresh empty folder under the system's temporary folder.
std::filesystem::path temp_dir(const std::string& name);

}  // namespace tlv::server::media::testing
