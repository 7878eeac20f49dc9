// Text forms of FileEntry fields and the direct JSON writer of a listing; see file_entry.h.
// Written by hand rather than through nlohmann::json: a folder of 10,000 files is one string
// append per field instead of 80,000 small allocations.
#include "fs/file_entry.h"

#include <cstdio>

namespace tlv::server::files {

namespace {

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

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void append_json(std::string& out, const FileEntry& e) {
  out += "{\"name\":";
  append_json_string(out, e.name);
  out += ",\"fullpath\":";
  append_json_string(out, e.fullpath);
  out += e.is_dir ? ",\"type\":\"dir\",\"date\":\"" : ",\"type\":\"file\",\"date\":\"";
  out += format_local_time(e.modified);
  out += "\",\"created_time\":\"";
  out += format_local_time(e.created);
  out += "\",\"bytes\":";
  out += std::to_string(e.is_dir ? 0 : e.bytes);
  out += ",\"size\":\"";
  out += e.is_dir ? "-" : human_size(e.bytes);
  out += "\",\"is_under_scanned_path\":";
  out += e.is_under_scanned_path ? "true" : "false";
  out += '}';
}

}  // namespace tlv::server::files
