// Character-set conversions: the Latin-1 fallback, UTF-16 in both orders, and
// UserComment's charset prefixes and byte-order detection.
#include "text_decode.h"

#include <gtest/gtest.h>

#include "exif_reader.h"
#include "testkit/picture_bytes.h"

namespace tlv::server::meta {
namespace {

TEST(Latin1, InvalidUtf8IsReadAsLatin1) {
  EXPECT_EQ(utf8_or_latin1("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_or_latin1("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf16, BothOrdersAndSurrogates) {
  EXPECT_EQ(utf16_to_utf8(std::string("\0a\x73\x2B", 4), true), "a\xE7\x8C\xAB");
  EXPECT_EQ(utf16_to_utf8(std::string("a\0\x2B\x73", 4), false), "a\xE7\x8C\xAB");
  // U+1F600 as a surrogate pair, then an unpaired high surrogate and a final odd byte.
  EXPECT_EQ(utf16_to_utf8(std::string("\xD8\x3D\xDE\x00\xD8\x00x", 7), true),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(UserComment, PrefixesAndByteOrder) {
  using testing::utf16;
  const std::string unicode("UNICODE\0", 8);
  struct Case {
    const char* name;
    std::string value;
    bool tiff_big_endian;
    std::string text;
  };
  const Case cases[] = {
      {"little-endian text in a big-endian TIFF", unicode + utf16("Steps: 20", false), true,
       "Steps: 20"},
      {"big-endian text in a little-endian TIFF", unicode + utf16("Steps: 20", true), false,
       "Steps: 20"},
      {"byte-order mark wins", unicode + "\xFF\xFE" + utf16("ab", false), true, "ab"},
      // No zero bytes to tell the order: the TIFF header's order is used.
      {"no ASCII falls back to the TIFF order", unicode + std::string("\x9C\xE5", 2), true,
       "\xE9\xB3\xA5"},
      {"UTF-8 behind the UNICODE prefix", unicode + "caf\xC3\xA9, Steps: 2", true,
       "caf\xC3\xA9, Steps: 2"},
      {"trailing NULs removed", unicode + utf16("ab", true) + std::string(4, '\0'), true, "ab"},
      {"ASCII prefix", std::string("ASCII\0\0\0caf\xE9", 12), true, "caf\xC3\xA9"},
      {"no prefix, 8-bit", "a prompt", true, "a prompt"},
      {"no prefix, UTF-16", utf16("a prompt", false), true, "a prompt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_user_comment(c.value, c.tiff_big_endian), c.text) << c.name;
  }
}

}  // namespace
}  // namespace tlv::server::meta
