// The EXIF (TIFF IFD) walker of the JPEG, WebP and AVIF readers and of the thumbnail decoders:
// the UserComment where the web UI writes its infotext, the IFD0 text fields where ComfyUI's
// animated WebP writes its graph, and the orientation a thumbnail is turned by.
#pragma once

#include <string>
#include <string_view>

namespace tlv::server::meta {

struct ExifText {
  std::string user_comment;       // 0x9286, decoded to UTF-8
  std::string image_description;  // 0x010E
  std::string make;               // 0x010F
  std::string model;              // 0x0110
  int orientation = 1;            // 0x0112 of IFD0, 1 to 8; 1 (upright) when missing or invalid
};

//! Reads a TIFF structure ("II*\0" or "MM\0*" first; a leading "Exif\0\0" is skipped). Broken
//! offsets, loops and over-long counts end the walk; what was read until then is kept.
ExifText read_exif(std::string_view tiff);

//! A UserComment value: the 8-byte charset prefix ("UNICODE\0", "ASCII\0\0\0", ...) or none;
//! UTF-16 in the byte order its zero bytes show, `big_endian_hint` (the TIFF order) when they
//! show none.
std::string decode_user_comment(std::string_view value, bool big_endian_hint);

}  // namespace tlv::server::meta
