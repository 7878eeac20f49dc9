// The chunk sequence of a PNG file: each chunk's type, length and where its body sits, read
// through a Source so that bodies (the pixel data above all) are skipped unread. Walked by the
// metadata reader (png_reader.cpp) and the thumbnail decoder (media/decode_png.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "source.h"

namespace tlv::server::meta {

struct PngChunk {
  std::array<char, 4> type_bytes;
  std::uint32_t length;  // of the body; at most 2^31 - 1
  std::uint64_t body;    // where the body starts in the source

  std::string_view type() const { return {type_bytes.data(), type_bytes.size()}; }
  //! Past the body and its CRC: where the next chunk starts.
  std::uint64_t end() const { return body + length + 4; }
};

class PngChunkWalker {
 public:
  //! Starts at the first chunk, after the 8-byte signature (which the caller has checked).
  explicit PngChunkWalker(Source& source) : source_(source) {}

  //! The next chunk's header, or nothing when fewer than its 8 bytes are left or its length
  //! is past the format's bound. Whether the body and CRC are all there is the caller's
  //! question (compare with the source's size); the walk goes on at end() either way.
  std::optional<PngChunk> next();

 private:
  Source& source_;
  std::uint64_t offset_ = 8;
};

}  // namespace tlv::server::meta
