// Generation information of a picture in the web UI's infotext form, and its size from the
// header. The index calls probe_image for every picture it scans; /image_geninfo calls
// read_geninfo. Both read only the headers and text of the file, never its pixels, except for
// the alpha-channel form when a PNG carries nothing else.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tlv::server::meta {

struct ImageProbe {
  int width = 0;  // from the file's header; 0 when the format is unknown or broken
  int height = 0;
  std::string geninfo;  // infotext; "" when the picture carries none
};

//! The generation parameters in the web UI's infotext form: prompt lines, "Negative prompt: ..."
//! and the "Steps: ..., Sampler: ..." line; other generators' data is turned into that form.
//! Without embedded data, the text of a `.txt` file of the same stem beside the picture.
//! "" when there is nothing. Never throws: a broken, hostile or unreadable file gives "".
std::string read_geninfo(const std::filesystem::path& picture);

//! Size from the header and the same text as read_geninfo, reading the file once.
//! Never throws; an unreadable file gives a zero size and "".
ImageProbe probe_image(const std::filesystem::path& picture);

class FileSource;

//! probe_image on a picture its caller opened already (so the caller may read more of it
//! through the same descriptor and buffer); `picture` is its path, for the `.txt` beside it.
ImageProbe probe_image(FileSource& source, const std::filesystem::path& picture);

//! The same as probe_image on a picture held in memory (no `.txt` beside it). The format is
//! taken from the leading bytes, not from a name. Never throws.
ImageProbe probe_bytes(std::string_view bytes);

//! The infotext of a picture held in memory; probe_bytes(bytes).geninfo.
std::string geninfo_from_bytes(std::string_view bytes);

}  // namespace tlv::server::meta
