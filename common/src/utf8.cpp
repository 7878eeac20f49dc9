// The one UTF-8 sequence check and what is built on it (see tlv/utf8.h).
#include "tlv/utf8.h"

#include <cstdint>
#include <cstring>

namespace tlv {

// Decodes the UTF-8 sequence at the front of a view and answers its length, or 0 when the view is
// empty or the sequence is cut short, overlong, a surrogate or past U+10FFFF. Validation and
// repair both walk text by that length, so text the one accepts passes through the other
// unchanged. Encoding goes the opposite way, choosing one to four bytes by the size of the code
// point.
std::size_t utf8_sequence_length(std::string_view in) {
  if (in.empty()) return 0;
  const auto c = static_cast<unsigned char>(in.front());
  const std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xe  ? 3
                          : (c >> 3) == 0x1e ? 4
                                             : 0;
  if (len == 0 || len > in.size()) return 0;
  if (len == 1) return 1;
  // The mask keeps the lead byte's payload bits: for len 3 it is 0xff >> 4 = 0x0f, so 0xe6 gives
  // 6, and 0x97 0xa5 then bring cp to 0x65e5.
  std::uint32_t cp = c & (0xff >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(in[k]) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (in[k] & 0x3f);
  }
  // The smallest code point that needs each length, indexed by len. A lower value is overlong:
  // 0xc0 0x80 decodes to 0, below the 0x80 that two bytes require.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
  return ok ? len : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Generation text and file names are mostly ASCII: skip it a word at a time.
    if (bytes.size() - i >= 8) {
      std::uint64_t word;
      // memcpy reads the word at any alignment, and the high-bit test gives the same answer in
      // either byte order.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(bytes.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t len = utf8_sequence_length(bytes.substr(i))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // Advancing by one byte lets the scan pick up a good sequence right behind a broken one:
      // 0xe2 0x82 'z' becomes two replacements and keeps the z.
      ++i;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tlv
