// The picture and file writers of the test harness; see testkit.h. PNGs are written by hand
// (stored deflate blocks) so a test controls every chunk; JPEGs go through libvips.
#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vips/vips8>

#include "testkit/testkit.h"

namespace tlv::server::testing {

namespace fs = std::filesystem;

namespace {

std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  put32(png, crc32(body));
}

//! zlib stream of `raw` in stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out("\x78\x01", 2);
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

}  // namespace

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_png(const fs::path& file, int width, int height,
               const std::vector<std::pair<std::string, std::string>>& text_chunks) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(width));
  put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  chunk(png, "IHDR", ihdr);
  for (const auto& [key, text] : text_chunks) chunk(png, "tEXt", key + '\0' + text);
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      raw += static_cast<char>(x * 255 / std::max(1, width - 1));
      raw += static_cast<char>(y * 255 / std::max(1, height - 1));
      raw += static_cast<char>(128);
    }
  }
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", "");
  write_file(file, png);
}

void write_jpeg(const fs::path& file, int width, int height) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tlv_server_testkit")) throw std::runtime_error("libvips did not start");
  });
  fs::create_directories(file.parent_path());
  vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
      .linear(1.0, 90.0)
      .cast(VIPS_FORMAT_UCHAR)
      .jpegsave(file.c_str());
}

}  // namespace tlv::server::testing
