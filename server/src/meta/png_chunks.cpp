// Reading one PNG chunk header after another (see png_chunks.h).
#include "png_chunks.h"

#include <algorithm>

#include "bytes.h"

namespace tlv::server::meta {
namespace {

// The format's own bound on a chunk length (2^31 - 1).
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kHeaderBytes = 8;  // length, type

}  // namespace

std::optional<PngChunk> PngChunkWalker::next() {
  const std::string_view header = source_.read(offset_, kHeaderBytes);
  if (header.size() < kHeaderBytes) return std::nullopt;
  PngChunk chunk{{}, load_be32(header.data()), offset_ + kHeaderBytes};
  if (chunk.length > kMaxChunkLength) return std::nullopt;
  std::copy_n(header.data() + 4, 4, chunk.type_bytes.begin());
  offset_ = chunk.end();
  return chunk;
}

}  // namespace tlv::server::meta
