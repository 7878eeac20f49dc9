// Small ASCII text helpers that the host and the server share: trimming, case folding of
// ASCII letters (for names, extensions and header values, never for user text) and
// percent-decoding of request paths.
#pragma once

#include <string>
#include <string_view>

namespace tlv {

//! What std::isspace calls white space in the "C" locale.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

//! `text` without the leading and trailing characters found in `chars`.
std::string_view trim(std::string_view text, std::string_view chars = kAsciiWhiteSpace);

//! `text` with A-Z turned into a-z; every other byte (UTF-8 included) as it is.
std::string ascii_lower(std::string_view text);

//! Whether `a` and `b` are equal once A-Z are taken as a-z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

//! Whether `text` starts with `prefix` once A-Z are taken as a-z.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

//! Percent-decodes `text`; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace tlv
