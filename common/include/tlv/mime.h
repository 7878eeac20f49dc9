// Formats and MIME types from a file's leading bytes, never from its name (generated pictures
// are sometimes saved with the wrong extension), and MIME types from a name where the bytes
// tell nothing.
#pragma once

#include <string_view>

namespace tlv {

enum class PictureFormat { kUnknown, kPng, kJpeg, kWebp, kAvif, kGif, kBmp };

//! The picture format by signature, from a file's first 12 bytes or more (fewer give kUnknown
//! for formats whose signature they cut). BMP is known by its two-byte "BM" alone.
PictureFormat sniff_picture_format(std::string_view head);

//! MIME type from a file's leading bytes where they identify a known format, else "".
std::string_view sniff_mime(std::string_view head);

//! MIME type from a path's extension; unknown extensions give "text/html".
std::string_view mime_from_extension(std::string_view path);

}  // namespace tlv
