// The extension table of /file; see media_types.h.
#include "fs/media_types.h"

#include <tlv/text.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tlv::server::files {

namespace {

struct Row {
  std::string_view ext;
  std::string_view mime;
  bool inline_media;
};

// Pictures and videos the UI shows, then text kinds that may sit beside them. SVG and HTML can
// carry script, so they are downloads (and sandboxed) even though a browser could render them.
constexpr std::array kTable = {
    Row{"apng", "image/apng", true},        Row{"avif", "image/avif", true},
    Row{"bmp", "image/bmp", true},          Row{"gif", "image/gif", true},
    Row{"ico", "image/x-icon", true},       Row{"jpeg", "image/jpeg", true},
    Row{"jpg", "image/jpeg", true},         Row{"png", "image/png", true},
    Row{"tif", "image/tiff", true},         Row{"tiff", "image/tiff", true},
    Row{"webp", "image/webp", true},        Row{"avi", "video/x-msvideo", true},
    Row{"m4v", "video/mp4", true},          Row{"mkv", "video/x-matroska", true},
    Row{"mov", "video/quicktime", true},    Row{"mp4", "video/mp4", true},
    Row{"ogv", "video/ogg", true},          Row{"webm", "video/webm", true},
    Row{"svg", "image/svg+xml", false},     Row{"txt", "text/plain; charset=utf-8", false},
    Row{"json", "application/json", false}, Row{"html", "text/html", false},
    Row{"htm", "text/html", false},
};

}  // namespace

MediaType media_type_of(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || filename.find('/', dot) != std::string_view::npos) {
    return {"application/octet-stream", false};
  }
  const std::string ext = tlv::ascii_lower(filename.substr(dot + 1));
  for (const Row& row : kTable) {
    if (row.ext == ext) return {row.mime, row.inline_media};
  }
  return {"application/octet-stream", false};
}

}  // namespace tlv::server::files
