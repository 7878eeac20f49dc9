// zlib-based inflation with an output cap (see inflate.h).
#include "inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace tlv::server::meta {
namespace {

constexpr std::size_t kInflateStep = 16 << 10;

}  // namespace

std::optional<std::string> inflate_capped(std::string_view compressed, std::size_t max_bytes,
                                          Wrapper wrapper) {
  if (compressed.size() > UINT_MAX) return std::nullopt;
  z_stream stream{};
  // 15 window bits; +16 asks for a gzip header instead of a zlib one.
  if (inflateInit2(&stream, wrapper == Wrapper::kGzip ? 15 + 16 : 15) != Z_OK) {
    return std::nullopt;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());

  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    if (out.size() >= max_bytes + 1) break;
    std::size_t room = std::min(kInflateStep, max_bytes + 1 - out.size());
    std::size_t used = out.size();
    out.resize(used + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(used + room - stream.avail_out);
    // No progress with input left means a stream that can go nowhere.
    if (status == Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.size() > max_bytes) return std::nullopt;
  return out;
}

}  // namespace tlv::server::meta
