// UTF-8 checks and repairs, for every place that takes text from outside (file names, picture
// headers, request paths, a child process's output): one reading of what a well-formed sequence is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tlv {

//! The length of the well-formed UTF-8 sequence `bytes` starts with (1 to 4), or 0 when it starts
//! with none or is empty: overlong forms, surrogates and code points past U+10FFFF are refused.
std::size_t utf8_sequence_length(std::string_view bytes);

//! True when `bytes` is well-formed UTF-8. Runs of ASCII are skipped eight bytes at a time.
bool is_valid_utf8(std::string_view bytes);

//! `bytes` with every byte that starts no well-formed sequence replaced by U+FFFD; a copy of
//! `bytes` when it is valid already.
std::string sanitize_utf8(std::string_view bytes);

//! Appends the UTF-8 form of `code_point` (which the caller keeps at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tlv
