// The code point form of bytes that are not UTF-8; see name_bytes.h.
#include "common/name_bytes.h"

#include <tlv/utf8.h>

namespace tlv::server {

namespace {

// U+10FE80 + (byte - 0x80) in UTF-8 is F4 8F BA|BB 80..BF.
constexpr unsigned char kLead0 = 0xF4;
constexpr unsigned char kLead1 = 0x8F;

}  // namespace

void append_name_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = tlv::utf8_sequence_length(text.substr(i));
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
    const std::size_t n = tlv::utf8_sequence_length(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tlv::server
