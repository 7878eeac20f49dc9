// The orientation the thumbnail decoders turn a picture by, read by the one EXIF walker.
#include "exif_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tlv::server::meta {
namespace {

std::string tiff_with_orientation(bool little, int value, bool truncate = false) {
  auto u16 = [&](std::string& s, int v) {
    little ? s += {char(v & 0xFF), char(v >> 8)} : s += {char(v >> 8), char(v & 0xFF)};
  };
  std::string s = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  little ? s += std::string("\x08\0\0\0", 4) : s += std::string("\0\0\0\x08", 4);
  u16(s, 2);  // two entries: an unrelated one, then Orientation
  u16(s, 0x010F);
  u16(s, 2);
  s += std::string(8, '\0');
  u16(s, 0x0112);
  u16(s, 3);
  little ? s += std::string("\x01\0\0\0", 4) : s += std::string("\0\0\0\x01", 4);
  u16(s, value);
  s += std::string(2, '\0');
  if (truncate) s.resize(s.size() - 6);
  return s;
}

TEST(ExifOrientation, ReadsTheTagOrFallsBackToUpright) {
  auto read = [](const std::string& s) { return read_exif(s).orientation; };
  // valid input
  EXPECT_EQ(read(tiff_with_orientation(true, 6)), 6);
  EXPECT_EQ(read(tiff_with_orientation(false, 8)), 8);
  EXPECT_EQ(read(std::string("Exif\0\0", 6) + tiff_with_orientation(true, 3)), 3);
  // invalid input - upright
  EXPECT_EQ(read(tiff_with_orientation(true, 9)), 1);
  EXPECT_EQ(read(tiff_with_orientation(true, 6, /*truncate=*/true)), 1);
  EXPECT_EQ(read(std::string("II*\0\xFF\xFF\xFF\x7F", 8)), 1);  // IFD offset far outside
  EXPECT_EQ(read(""), 1);
}

}  // namespace
}  // namespace tlv::server::meta
