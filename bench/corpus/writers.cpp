// PNG, JPEG and WebP writers for the benchmark corpus (see writers.h).
#include "writers.h"

#include <jpeglib.h>
#include <spng.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tlv::bench {
namespace {

// Makes synthetic pixels and saves them as PNG, JPEG or WebP with a text in the metadata. Each
// writer encodes the complete file in memory, passes the bytes to write_bytes and then releases
// the library's buffer. JPEG and WebP share one EXIF block, built by appending little-endian
// numbers to a string, while PNG stores the text unchanged. Nothing is shared between calls, so
// threads can write different paths at once.
void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Low half first keeps the whole number little-endian: 8 becomes the bytes 08 00 00 00.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// UTF-8 to UTF-16LE; the vocabularies are ASCII but keep the conversion honest.
std::string utf16le(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // Plain char may be signed, and then the comparisons with 0xc0 and above would never hold.
    auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xf0)
      cp = c & 0x07, len = 4;
    else if (c >= 0xe0)
      cp = c & 0x0f, len = 3;
    else if (c >= 0xc0)
      cp = c & 0x1f, len = 2;
    // Each following byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9. The size check stops a
    // cut-off sequence from reading past the end.
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
    i += len;
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which becomes D83D DE00.
      cp -= 0x10000;
      put16(out, 0xd800 + (cp >> 10));
      put16(out, 0xdc00 + (cp & 0x3ff));
    } else {
      put16(out, cp);
    }
  }
  return out;
}

void write_bytes(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open leaves the stream in a failed state, so this one check covers opening as well as
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

Pixels make_pixels(std::uint64_t seed, int width, int height, bool alpha) {
  Pixels px{width, height, alpha ? 4 : 3, {}};
  px.data.resize(static_cast<std::size_t>(width) * height * px.channels);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const double fx = 2 + 6 * u(rng), fy = 2 + 6 * u(rng), phase = 6.28 * u(rng);
  const double base[3] = {255 * u(rng), 255 * u(rng), 255 * u(rng)};
  std::uniform_int_distribution<int> noise(-6, 6);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Coordinates are fractions of the picture, so the pattern stretches with the size instead
      // of repeating.
      const double sx = static_cast<double>(x) / width, sy = static_cast<double>(y) / height;
      const double wave = std::sin(fx * sx + phase) * std::cos(fy * sy);
      for (int c = 0; c < 3; ++c) {
        double v = base[c] * (0.6 + 0.4 * wave) + 60 * (c == 0 ? sx : c == 1 ? sy : 1 - sx);
        // The sum can leave the byte range, up to about 321 or below zero, and converting such a
        // double would be undefined; hence the clamp first.
        px.data[i++] = static_cast<std::uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
      }
      if (alpha) {
        // An opaque disc on a fully transparent surround; the colours outside it are still stored.
        const double r = std::hypot(sx - 0.5, sy - 0.5);
        px.data[i++] = static_cast<std::uint8_t>(r < 0.45 ? 255 : 0);
      }
    }
  }
  return px;
}

void write_png(const std::filesystem::path& path, const Pixels& px, const std::string& infotext) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(px.width);
  ihdr.height = static_cast<std::uint32_t>(px.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = px.channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  spng_text text{};
  std::snprintf(text.keyword, sizeof text.keyword, "parameters");
  text.type = SPNG_TEXT;
  text.length = infotext.size();
  // The cast only satisfies the field's type. The context refers to the caller's text, which has
  // to live until encoding is done.
  text.text = const_cast<char*>(infotext.data());
  spng_set_text(ctx, &text, 1);
  int err =
      spng_encode_image(ctx, px.data.data(), px.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  // The buffer now belongs to this function, so it survives spng_ctx_free and is released with
  // free.
  void* buf = err ? nullptr : spng_get_png_buffer(ctx, &size, &err);
  spng_ctx_free(ctx);
  if (!buf) throw std::runtime_error(std::string("png: ") + spng_strerror(err));
  write_bytes(path, buf, size);
  std::free(buf);
}

std::string exif_with_user_comment(const std::string& utf8_text) {
  // The explicit length keeps the NUL inside the eight-byte prefix.
  const std::string comment = std::string("UNICODE\0", 8) + utf16le(utf8_text);
  std::string tiff = "II";
  put16(tiff, 42);
  put32(tiff, 8);  // IFD0 right after the header
  // IFD0: one entry, the pointer to the Exif IFD.
  put16(tiff, 1);
  put16(tiff, 0x8769);
  put16(tiff, 4);  // LONG
  put32(tiff, 1);
  // Offset of the Exif IFD from "II": header 8, entry count 2, one entry 12, next pointer 4, so
  // 26.
  put32(tiff, 8 + 2 + 12 + 4);
  put32(tiff, 0);  // no next IFD
  // Exif IFD: UserComment, UNDEFINED bytes stored after the IFD.
  put16(tiff, 1);
  put16(tiff, 0x9286);
  put16(tiff, 7);
  put32(tiff, static_cast<std::uint32_t>(comment.size()));
  // At this point 36 bytes are written; this field and the next pointer add 8, so the comment
  // starts at 44.
  put32(tiff, static_cast<std::uint32_t>(tiff.size() + 4 + 4));
  put32(tiff, 0);
  return tiff + comment;
}

void write_jpeg(const std::filesystem::path& path, const Pixels& px, const std::string& infotext) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(px.width);
  cinfo.image_height = static_cast<JDIMENSION>(px.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Must follow jpeg_start_compress and precede the first scanline. A marker holds at most 65533
  // bytes, which after 58 bytes of headers leaves 32737 UTF-16 units.
  const std::string app1 = std::string("Exif\0\0", 6) + exif_with_user_comment(infotext);
  jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                    static_cast<unsigned>(app1.size()));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(px.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint8_t* src =
        px.data.data() + static_cast<std::size_t>(cinfo.next_scanline) * px.width * px.channels;
    // Copies three channels per pixel and so drops any alpha.
    for (int x = 0; x < px.width; ++x)
      for (int c = 0; c < 3; ++c)
        row[static_cast<std::size_t>(x) * 3 + c] = src[x * px.channels + c];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Only finishing flushes the data and settles buf and size.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  write_bytes(path, buf, size);
  std::free(buf);
}

void write_webp(const std::filesystem::path& path, const Pixels& px, const std::string& infotext) {
  std::uint8_t* encoded = nullptr;
  const int stride = px.width * px.channels;
  std::size_t size = px.channels == 4
                         ? WebPEncodeRGBA(px.data.data(), px.width, px.height, stride, 85, &encoded)
                         : WebPEncodeRGB(px.data.data(), px.width, px.height, stride, 85, &encoded);
  if (size == 0) throw std::runtime_error("webp encoding failed");
  const std::string exif = exif_with_user_comment(infotext);
  WebPData image{encoded, size};
  WebPData exif_data{reinterpret_cast<const std::uint8_t*>(exif.data()), exif.size()};
  WebPMux* mux = WebPMuxNew();
  // The 0 means the mux refers to the encoded bytes without copying them, so they are freed only
  // after assembly.
  WebPMuxSetImage(mux, &image, 0);
  WebPMuxSetChunk(mux, "EXIF", &exif_data, 1);
  WebPData out{};
  const bool ok = WebPMuxAssemble(mux, &out) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  WebPFree(encoded);
  if (!ok) throw std::runtime_error("webp mux failed");
  write_bytes(path, out.bytes, out.size);
  WebPDataClear(&out);
}

}  // namespace tlv::bench
