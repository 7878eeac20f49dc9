// The picture and file writers of the test harness; see testkit.h. PNGs are put together from
// the chunks of picture_bytes.h so a test controls every chunk; JPEGs go through libvips.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vips/vips8>

#include "testkit/picture_bytes.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {

namespace fs = std::filesystem;

// Produces the files the tests feed to the server, as plain bytes, PNG or JPEG. The PNG writer
// builds its pixel rows in memory and hands the finished bytes to the plain writer, while the JPEG
// writer lets libvips save straight to the path. Both routes create the parent folders first, so
// callers can name nested paths freely. Failures surface as exceptions rather than return values.
void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_png(const fs::path& file, int width, int height,
               const std::vector<std::pair<std::string, std::string>>& text_chunks) {
  std::vector<std::string> texts;
  for (const auto& [key, text] : text_chunks) texts.push_back(text_chunk(key, text));
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      // Red grows along x and green along y, reaching 255 at the last pixel: with width 16, x = 15
      // gives 15 * 255 / 15 = 255. The max keeps a one-pixel side from dividing by zero.
      raw += static_cast<char>(x * 255 / std::max(1, width - 1));
      raw += static_cast<char>(y * 255 / std::max(1, height - 1));
      raw += static_cast<char>(128);
    }
  }
  const std::string png = make_png_of_rows(static_cast<std::uint32_t>(width),
                                           static_cast<std::uint32_t>(height), 2, raw, texts);
  write_file(file, png);
}

void write_jpeg(const fs::path& file, int width, int height) {
  static std::once_flag once;
  // libvips must be started before its first operation. If the start throws, the flag stays unset
  // and the next call tries again.
  std::call_once(once, [] {
    if (VIPS_INIT("tlv_server_testkit")) throw std::runtime_error("libvips did not start");
  });
  fs::create_directories(file.parent_path());
  // Black is 0, so linear turns every band into 0 * 1 + 90 = 90, an even grey. It yields
  // floating-point pixels, hence the cast back to 8 bits before saving.
  vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
      .linear(1.0, 90.0)
      .cast(VIPS_FORMAT_UCHAR)
      .jpegsave(file.c_str());
}

}  // namespace tlv::server::testing
