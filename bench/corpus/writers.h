// Writers of the three formats the web UI saves, each carrying the infotext where the web UI
// puts it: PNG tEXt "parameters"; JPEG and WebP EXIF UserComment as "UNICODE\0" + UTF-16.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tlv::bench {

struct Pixels {
  int width;
  int height;
  int channels;  // 3 (RGB) or 4 (RGBA)
  std::vector<std::uint8_t> data;
};

//! Smooth colour fields with mild noise: compresses like a generated picture, not like noise.
Pixels make_pixels(std::uint64_t seed, int width, int height, bool alpha);

void write_png(const std::filesystem::path& path, const Pixels& px, const std::string& infotext);
void write_jpeg(const std::filesystem::path& path, const Pixels& px, const std::string& infotext);
void write_webp(const std::filesystem::path& path, const Pixels& px, const std::string& infotext);

//! The TIFF structure of an EXIF block holding only UserComment (little-endian).
std::string exif_with_user_comment(const std::string& utf8_text);

}  // namespace tlv::bench
