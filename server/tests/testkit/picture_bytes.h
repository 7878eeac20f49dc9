// The bytes of small pictures built by the tests, on zlib: PNG chunks with their real CRC, whole
// PNGs, BMPs, EXIF blocks, JPEG, WebP and AVIF wrappers. Shared by the metadata, thumbnail and HTTP
// tests (CMake target tlv_test_pictures). Where only the headers matter, pixel data is a token.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::server::testing {

inline std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string le32(std::uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
inline std::string be16(std::uint16_t v) { return {char(v >> 8), char(v)}; }

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

inline std::string zlib_compress(std::string_view data, int level = 9) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
  out.resize(size);
  return out;
}

inline std::string gzip_compress(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // +16: gzip wrapper
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

//! One PNG chunk with its real CRC.
inline std::string png_chunk(std::string_view type, std::string_view body) {
  std::string typed = std::string(type) + std::string(body);
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
  return be32(static_cast<std::uint32_t>(body.size())) + typed +
         be32(static_cast<std::uint32_t>(crc));
}

//! IHDR of an 8-bit, non-interlaced picture of the colour type (2 RGB, 6 RGBA, 0 gray, ...).
inline std::string ihdr(std::uint32_t width, std::uint32_t height, char color_type = 2) {
  return png_chunk("IHDR", be32(width) + be32(height) + std::string{8, color_type, 0, 0, 0});
}

inline std::string text_chunk(std::string_view keyword, std::string_view text) {
  return png_chunk("tEXt", std::string(keyword) + '\0' + std::string(text));
}
inline std::string ztxt_chunk(std::string_view keyword, std::string_view text, int level = 9) {
  return png_chunk("zTXt", std::string(keyword) + '\0' + '\0' + zlib_compress(text, level));
}
inline std::string itxt_chunk(std::string_view keyword, std::string_view text, bool compressed) {
  return png_chunk("iTXt", std::string(keyword) + '\0' + char(compressed) + '\0' + "en" + '\0' +
                               '\0' + (compressed ? zlib_compress(text) : std::string(text)));
}

//! A PNG of `rows` (each row's filter byte, then its pixels) in one IDAT chunk, with `chunks`
//! between IHDR and IDAT.
inline std::string make_png_of_rows(std::uint32_t width, std::uint32_t height, char color_type,
                                    std::string_view rows,
                                    const std::vector<std::string>& chunks = {}) {
  std::string png = kPngSignature + ihdr(width, height, color_type);
  for (const std::string& c : chunks) png += c;
  return png + png_chunk("IDAT", zlib_compress(rows)) + png_chunk("IEND", "");
}

//! A 1x1 RGB PNG with `chunks` between IHDR and IDAT and `after` between IDAT and IEND.
inline std::string make_png(const std::vector<std::string>& chunks,
                            const std::vector<std::string>& after = {}) {
  std::string png = kPngSignature + ihdr(1, 1);
  for (const std::string& c : chunks) png += c;
  png += png_chunk("IDAT", zlib_compress(std::string("\0\0\0\0", 4)));
  for (const std::string& c : after) png += c;
  return png + png_chunk("IEND", "");
}

//! An 8-bit RGBA PNG whose alpha least-significant bits, read down each column from the left,
//! are `bits` (then zeros). Colour and the other alpha bits are arbitrary.
inline std::string make_stealth_png(std::uint32_t width, std::uint32_t height,
                                    const std::vector<bool>& bits) {
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter type None
    for (std::uint32_t x = 0; x < width; ++x) {
      std::size_t i = std::size_t(x) * height + y;
      bool bit = i < bits.size() && bits[i];
      raw += std::string{char(x), char(y), 7, char(0xFE | (bit ? 1 : 0))};
    }
  }
  return make_png_of_rows(width, height, 6, raw);
}

//! The bits of `signature`, a 32-bit big-endian bit length and `payload`, most significant first.
inline std::vector<bool> stealth_bits(std::string_view signature, std::uint32_t length_bits,
                                      std::string_view payload) {
  std::vector<bool> bits;
  auto push = [&](std::uint32_t value, int count) {
    for (int b = count - 1; b >= 0; --b) bits.push_back((value >> b) & 1);
  };
  for (char c : signature) push(static_cast<unsigned char>(c), 8);
  push(length_bits, 32);
  for (char c : payload) push(static_cast<unsigned char>(c), 8);
  return bits;
}

//! A big-endian TIFF block: IFD0 with the ASCII `model` (when not empty) and a pointer to an
//! Exif IFD holding `user_comment` as UNDEFINED bytes.
inline std::string make_exif(std::string_view user_comment, std::string_view model = {}) {
  // Layout: header (8), IFD0 at 8, Exif IFD after it, then the values.
  std::uint16_t ifd0_entries = model.empty() ? 1 : 2;
  std::uint32_t ifd0_size = 2 + 12 * ifd0_entries + 4;
  std::uint32_t exif_ifd = 8 + ifd0_size;
  std::uint32_t values = exif_ifd + 2 + 12 + 4;
  std::string model_value = std::string(model) + '\0';
  std::string tiff = std::string("MM\0*", 4) + be32(8);
  tiff += be16(ifd0_entries);
  if (!model.empty()) {
    tiff += be16(0x0110) + be16(2) + be32(std::uint32_t(model_value.size())) +
            be32(values + std::uint32_t(user_comment.size()));
  }
  tiff += be16(0x8769) + be16(4) + be32(1) + be32(exif_ifd) + be32(0);
  tiff += be16(1) + be16(0x9286) + be16(7) + be32(std::uint32_t(user_comment.size())) +
          be32(values) + be32(0);
  tiff += std::string(user_comment);
  if (!model.empty()) tiff += model_value;
  return tiff;
}

inline std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out;
  for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

//! A JPEG of the given frame size with the EXIF block in APP1 (none when empty).
inline std::string make_jpeg(std::uint16_t width, std::uint16_t height, std::string_view tiff) {
  std::string jpeg = "\xFF\xD8";
  if (!tiff.empty()) {
    std::string body = std::string("Exif\0\0", 6) + std::string(tiff);
    jpeg += "\xFF\xE1" + be16(std::uint16_t(body.size() + 2)) + body;
  }
  jpeg += "\xFF\xC0" + be16(17) + '\x08' + be16(height) + be16(width) + std::string(12, '\x01');
  return jpeg + "\xFF\xDA" + be16(2) + "\xFF\xD9";
}

//! An uncompressed BMP of `pixels` (rows top to bottom, `channels` bytes each, RGB or RGBA):
//! 24-bit for 3 channels, 32-bit with BI_BITFIELDS masks for 4 (alpha in the top byte), rows
//! stored bottom-up unless top_down.
inline std::string make_bmp(int width, int height, int channels, std::string_view pixels,
                            bool top_down = false) {
  const int bpp = channels == 4 ? 32 : 24;
  const std::size_t row = (static_cast<std::size_t>(width) * bpp / 8 + 3) & ~std::size_t{3};
  const std::uint32_t header = channels == 4 ? 40 + 16 : 40;
  auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  std::string out = "BM" + le32(static_cast<std::uint32_t>(14 + header + row * height)) + le32(0) +
                    le32(14 + header);
  out += le32(channels == 4 ? 56 : 40);  // the 56-byte header form carries the alpha mask
  out += le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(top_down ? -height : height)) + le16(1) + le16(bpp);
  out += le32(channels == 4 ? 3 : 0);
  for (int i = 0; i < 5; ++i) out += le32(0);
  if (channels == 4) {
    for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) out += le32(m);
  }
  for (int r = 0; r < height; ++r) {
    const int y = top_down ? r : height - 1 - r;
    std::string line;
    for (int x = 0; x < width; ++x) {
      const char* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
      line += {p[2], p[1], p[0]};
      if (channels == 4) line.push_back(p[3]);
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

inline std::string riff_chunk(std::string_view fourcc, std::string_view body) {
  std::string out = std::string(fourcc) + le32(std::uint32_t(body.size())) + std::string(body);
  if (body.size() % 2 == 1) out += '\0';
  return out;
}

inline std::string make_webp(const std::vector<std::string>& chunks) {
  std::string body = "WEBP";
  for (const std::string& c : chunks) body += c;
  return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

inline std::string vp8x_chunk(std::uint32_t width, std::uint32_t height) {
  auto le24 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16)}; };
  return riff_chunk("VP8X", std::string("\x08\0\0\0", 4) + le24(width - 1) + le24(height - 1));
}

inline std::string iso_box(std::string_view type, std::string_view body) {
  return be32(std::uint32_t(8 + body.size())) + std::string(type) + std::string(body);
}
inline std::string iso_full_box(std::string_view type, char version, std::string_view body) {
  return iso_box(type, std::string{version, 0, 0, 0} + std::string(body));
}

//! An AVIF-shaped file: ftyp, meta (hdlr, iinf with one Exif item, iloc, iprp/ipco/ispe) and
//! mdat holding the Exif item: a 4-byte TIFF header offset, then `tiff`.
inline std::string make_avif(std::uint32_t width, std::uint32_t height, std::string_view tiff) {
  std::string ftyp = iso_box("ftyp", "avif" + be32(0) + "avifmif1");
  std::string item = be32(0) + std::string(tiff);
  auto meta_with = [&](std::uint32_t item_offset) {
    std::string hdlr = iso_full_box("hdlr", 0, be32(0) + "pict" + std::string(12, '\0') + '\0');
    std::string infe = iso_full_box("infe", 2, be16(1) + be16(0) + "Exif" + '\0');
    std::string iinf = iso_full_box("iinf", 0, be16(1) + infe);
    // offset_size 4, length_size 4, base_offset_size 0; one item with one extent.
    std::string iloc = iso_full_box("iloc", 0,
                                    be16(0x4400) + be16(1) + be16(1) + be16(0) + be16(1) +
                                        be32(item_offset) + be32(std::uint32_t(item.size())));
    std::string ispe = iso_full_box("ispe", 0, be32(width) + be32(height));
    return iso_full_box("meta", 0, hdlr + iinf + iloc + iso_box("iprp", iso_box("ipco", ispe)));
  };
  std::size_t meta_size = meta_with(0).size();
  std::string meta = meta_with(std::uint32_t(ftyp.size() + meta_size + 8));
  return ftyp + meta + iso_box("mdat", item);
}

}  // namespace tlv::server::testing
