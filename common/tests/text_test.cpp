// The shared text helpers: UTF-8 validity and repair, trimming, ASCII case, percent-decoding.
#include "tlv/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tlv/utf8.h"

namespace {

// Validity and sanitizing share one reading of a sequence; each byte of a broken one becomes
// one U+FFFD.
TEST(Utf8, ValidityAndSanitizingAgree) {
  struct Row {
    std::string bytes;
    bool valid;
  };
  const std::string ascii16(16, 'a');
  const Row rows[] = {
      // valid input
      {"", true},
      {"ascii", true},
      {"\xc3\xbc \xe6\x97\xa5 \xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF
      {ascii16 + "\xc3\xa9" + ascii16, true},  // a sequence between ASCII words
      // invalid input - must fail
      {"\xc0\x80", false},          // overlong NUL
      {"\xc0\xaf", false},          // overlong '/'
      {"\xe0\x80\xaf", false},      // overlong '/', three bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"caf\xe9", false},           // Latin-1
      {"\x80", false},
      {"\xff", false},
      {"abcdefgh\xff", false},                   // right after an ASCII word
      {ascii16 + "\xe2\x82", false},             // cut short after ASCII words
      {"abcdefg\xc3\xa9\xff" + ascii16, false},  // inside a word that is not all ASCII
  };
  for (const auto& [bytes, valid] : rows) {
    EXPECT_EQ(tlv::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
    EXPECT_EQ(tlv::sanitize_utf8(bytes) == bytes, valid) << testing::PrintToString(bytes);
  }
  EXPECT_EQ(tlv::sanitize_utf8("a\xe2\x82z\xed\xa0\x80"),
            "a\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Utf8, AppendsEachLength) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00e9', U'\u732b', U'\U0001f600'}) tlv::append_utf8(out, cp);
  EXPECT_EQ(out, "a\xc3\xa9\xe7\x8c\xab\xf0\x9f\x98\x80");
}

TEST(PercentDecode, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  for (auto [in, out] :
       {Row{"a%20b", "a b"}, Row{"%E6%97%A5", "\xe6\x97\xa5"}, Row{"%zz", "%zz"},
        Row{"100%", "100%"}, Row{"%FF", "\xef\xbf\xbd"}, Row{"%C0%80", "\xef\xbf\xbd\xef\xbf\xbd"}})
    EXPECT_EQ(tlv::percent_decode(in), out) << in;
}

TEST(AsciiText, TrimAndCase) {
  EXPECT_EQ(tlv::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(tlv::trim(" \t\n"), "");
  EXPECT_EQ(tlv::trim(" x\r", " \t"), "x\r");
  // Only A-Z fold: UTF-8 bytes stay as they are.
  EXPECT_EQ(tlv::ascii_lower("PNG.\xc3\x89Z"), "png.\xc3\x89z");
  EXPECT_TRUE(tlv::equals_ignoring_ascii_case("Application/JSON", "application/json"));
  EXPECT_FALSE(tlv::equals_ignoring_ascii_case("application/jso", "application/json"));
  EXPECT_TRUE(tlv::starts_with_ignoring_ascii_case("<!DOCTYPE html>", "<!doctype"));
  EXPECT_FALSE(tlv::starts_with_ignoring_ascii_case("<!DOC", "<!doctype"));
}

}  // namespace
