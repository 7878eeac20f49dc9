// The Latin-1 and UTF-16 conversions behind the PNG and EXIF readers; UTF-8 itself is checked
// by tlv/utf8.h.
#include "text_decode.h"

#include <tlv/utf8.h>

#include <cstdint>

namespace tlv::server::meta {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string utf8_or_latin1(std::string_view bytes) {
  if (tlv::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // Where char is signed, byte E9 would widen to a negative value without this cast, instead of
  // code point U+00E9.
  for (char c : bytes) tlv::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  // Rounds down, so unit() never reads past the end when the length is odd.
  std::size_t count = bytes.size() / 2;
  for (std::size_t k = 0; k < count; ++k) {
    char16_t u = unit(2 * k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
      char16_t low = unit(2 * (k + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra ++k skips the low
        // half.
        tlv::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    // A high surrogate without its low half uses up only itself, so the unit after it is still
    // decoded.
    tlv::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  return out;
}

std::string tidy_text(std::string_view text) {
  // The explicit length 5 keeps the NUL in the set, where a plain literal would stop short of it.
  std::size_t end = text.find_last_not_of(std::string_view(" \t\r\n\0", 5));
  text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Takes the LF along with its CR, so CR CR LF gives two line feeds, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tlv::server::meta
