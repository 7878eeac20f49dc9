// The PNG chunk walker: the size from IHDR, every text chunk (tEXt, zTXt, iTXt) wherever it
// sits, also after the pixel data, and the eXIf chunk. Called by the probe (geninfo.cpp).
#pragma once

#include <string>
#include <vector>

#include "source.h"

namespace tlv::server::meta {

struct TextChunk {
  std::string keyword;  // as written (Latin-1 by the format; kept byte for byte)
  std::string text;     // valid UTF-8, inflated
};

struct PngInfo {
  bool valid = false;  // signature and IHDR present
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int color_type = 0;  // 4 and 6 carry an alpha channel
  std::vector<TextChunk> texts;
  std::string exif;  // the eXIf chunk (a TIFF structure), when there is one
};

using KeywordFilter = bool (*)(std::string_view keyword);

//! Walks the chunks of a PNG. Text chunks whose keyword `wanted` refuses are skipped without
//! being read (nullptr keeps them all). When a text chunk of keyword `sufficient` was read
//! before the pixel data, the walk ends there: nothing later can change the result, and the
//! pixel data is not skipped over. Broken, truncated or over-long chunks end the walk or are
//! skipped; what was read until then is kept.
PngInfo read_png(Source& source, KeywordFilter wanted = nullptr, std::string_view sufficient = {});

}  // namespace tlv::server::meta
