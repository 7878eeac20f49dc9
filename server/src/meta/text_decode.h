// Character-set conversions of the metadata readers: everything they return is valid UTF-8
// with line-feed line ends, whatever the file held.
#pragma once

#include <string>
#include <string_view>

namespace tlv::server::meta {

//! The text as UTF-8 when it is valid UTF-8, else read as Latin-1 (what tEXt should hold).
std::string utf8_or_latin1(std::string_view bytes);

//! UTF-16 in the given byte order to UTF-8; an unpaired surrogate becomes U+FFFD and a final
//! odd byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

//! CR LF and lone CR become LF; trailing NULs and white space are removed.
std::string tidy_text(std::string_view text);

}  // namespace tlv::server::meta
