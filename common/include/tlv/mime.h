// MIME types of the files the programs serve: from a file's leading bytes, or from its name.
#pragma once

#include <string_view>

namespace tlv {

//! MIME type from a file's leading bytes where they identify a known format, else "".
std::string_view sniff_mime(std::string_view head);

//! MIME type from a path's extension; unknown extensions give "text/html".
std::string_view mime_from_extension(std::string_view path);

}  // namespace tlv
