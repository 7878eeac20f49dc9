// Formats and MIME types by signature: the one sniffer the bundle, the metadata readers and the
// thumbnail decoders share.
#include "tlv/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tlv::PictureFormat;

TEST(SniffPictureFormat, Signatures) {
  struct Row {
    std::string head;
    PictureFormat format;
    const char* mime;  // what the bundle serves it as, by its bytes
  };
  const Row rows[] = {
      // valid input
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), PictureFormat::kPng, "image/png"},
      {"\xff\xd8\xff\xe0", PictureFormat::kJpeg, "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), PictureFormat::kWebp, "image/webp"},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       PictureFormat::kAvif, ""},
      {std::string("\0\0\0\x1c"
                   "ftypavis",
                   12),
       PictureFormat::kAvif, ""},
      {std::string("GIF89a\x01\0\x01\0", 10), PictureFormat::kGif, "image/gif"},
      {"BM\x46\0\0\0", PictureFormat::kBmp, ""},  // two letters: no evidence for a text asset
      // not pictures, or cut before the signature ends
      {"\x89PNG\r\n", PictureFormat::kUnknown, ""},
      {std::string("RIFF\x10\0\0\0WAVE", 12), PictureFormat::kUnknown, ""},
      {std::string("\0\0\0\x1c"
                   "ftypmp42",
                   12),
       PictureFormat::kUnknown, ""},
      {"wOF2", PictureFormat::kUnknown, "font/woff2"},
      {" \n<!DOCTYPE html>", PictureFormat::kUnknown, "text/html"},
      {"", PictureFormat::kUnknown, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.head));
    EXPECT_EQ(tlv::sniff_picture_format(row.head), row.format);
    EXPECT_EQ(tlv::sniff_mime(row.head), row.mime);
  }
}

}  // namespace
