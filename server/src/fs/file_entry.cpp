// Text forms of FileEntry fields and the direct JSON writer of a listing; see file_entry.h.
// Written by hand rather than through nlohmann::json: a folder of 10,000 files is one string
// append per field instead of 80,000 small allocations.
#include "fs/file_entry.h"

#include <cstdio>

#include "common/name_bytes.h"

namespace tlv::server::files {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      append_name_text(out, text.substr(i, end - i));
      i = end;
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
