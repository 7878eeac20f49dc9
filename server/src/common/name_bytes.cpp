// The code point form of bytes that are not UTF-8; see name_bytes.h.
#include "common/name_bytes.h"

namespace tlv::server {

namespace {

// U+10FE80 + (byte - 0x80) in UTF-8 is F4 8F BA|BB 80..BF.
constexpr unsigned char kLead0 = 0xF4;
constexpr unsigned char kLead1 = 0x8F;

//! Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned min = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  unsigned cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void append_name_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i++]);
    const unsigned offset = byte - 0x80u;  // bytes below 0x80 are always valid
    out += static_cast<char>(kLead0);
    out += static_cast<char>(kLead1);
    out += static_cast<char>(0xBA + (offset >> 6));
    out += static_cast<char>(0x80 + (offset & 0x3F));
  }
}

std::string name_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (i + 3 < text.size() && c(0) == kLead0 && c(1) == kLead1 && (c(2) == 0xBA || c(2) == 0xBB) &&
        (c(3) & 0xC0) == 0x80) {
      out += static_cast<char>(0x80 + ((c(2) - 0xBA) << 6) + (c(3) & 0x3F));
      i += 3;
      continue;
    }
    out += text[i];
  }
  return out;
}

bool is_valid_utf8_name(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tlv::server
