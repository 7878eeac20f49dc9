// File names are bytes on Linux and need not be UTF-8, but JSON and URLs carry Unicode text.
// A byte that is not part of valid UTF-8 is carried as one code point of the supplementary
// private use area, U+10FE80 to U+10FEFF for the bytes 0x80 to 0xFF: valid in JSON, in a URL
// and in the UI's strings, and turned back into the same byte when a path comes in again, so
// a listed name can be opened, moved and deleted. The block is far from any character a real
// name holds. Used by the /files writer, every JSON answer and the path guard.
#pragma once

#include <string>
#include <string_view>

namespace tlv::server {

//! Appends `text` with every byte outside a valid UTF-8 sequence in its code point form.
void append_name_text(std::string& out, std::string_view text);

//! `text` with the code point form of each such byte turned back into the byte.
std::string name_bytes(std::string_view text);

//! True when `text` is valid UTF-8 (so append_name_text would copy it unchanged).
bool is_valid_utf8_name(std::string_view text);

}  // namespace tlv::server
