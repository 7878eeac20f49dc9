// What the scanner reads of one picture: size and generation text, through the server's
// metadata readers. One seam so that the scanner and the custom tags read pictures alike.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "index/picture_store.h"

namespace tlv::server::index {

struct PictureInfo {
  int width = 0;
  int height = 0;
  std::string geninfo;
};

//! Never throws: a broken or unreadable picture gives zero size and no text.
PictureInfo read_picture(const std::filesystem::path& p);

//! The row of the picture at `path` (normal form), read as read_picture() reads it, with the
//! file facts `st` looked up before.
PictureRow read_picture_row(std::string path, std::string name, std::int64_t folder_id,
                            const FileStat& st);

//! True for the extensions the index covers (png, jpg, jpeg, webp, gif, bmp; any letter case).
bool is_indexed_picture(std::string_view name);

}  // namespace tlv::server::index
