// File kinds by extension for /file: the Content-Type to send and whether the browser may show
// the file inline (pictures and videos) or must get it as a sandboxed download.
#pragma once

#include <string>
#include <string_view>

namespace tlv::server::files {

struct MediaType {
  std::string_view mime;  // "application/octet-stream" when the extension is unknown
  bool inline_media;      // a picture or video that cannot run script (SVG is not)
};

//! The type of a file by its extension, compared case-insensitively.
MediaType media_type_of(std::string_view filename);

}  // namespace tlv::server::files
