// Telling a picture's format from its first bytes, never from its name: generated pictures are
// sometimes saved with the wrong extension (see containers.h).
#include "containers.h"

namespace tlv::server::meta {

Format sniff_format(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return Format::kPng;
  if (b.starts_with("\xFF\xD8\xFF")) return Format::kJpeg;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Format::kWebp;
  if (is_avif(b)) return Format::kAvif;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Format::kGif;
  if (b.starts_with("BM")) return Format::kBmp;
  return Format::kUnknown;
}

}  // namespace tlv::server::meta
