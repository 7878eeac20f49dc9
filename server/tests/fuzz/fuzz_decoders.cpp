// Fuzzes the direct thumbnail decoders (JPEG, PNG, WebP, BMP) on a file in memory, picked by
// signature as the thumbnail pipeline picks them. A refusal (ApiError) is a fine outcome; a
// crash, a sanitizer report or a thumbnail outside the box is not.
#include <tlv/mime.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/errors.h"
#include "media/decoders.h"

namespace {

using namespace tlv::server::media;

// Small, so that a decode spends its time in the parsing and not in the box filter.
constexpr Size kBox{64, 48};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  std::optional<Pixels> px;
  try {
    px = decode_direct(tlv::sniff_picture_format(file), file, kBox);
  } catch (const tlv::server::ApiError&) {
    return 0;
  }
  if (!px) return 0;
  // Upright and fitted inside the box, whatever the orientation turned.
  if (px->width <= 0 || px->height <= 0 || px->width > kBox.width || px->height > kBox.height)
    __builtin_trap();
  if (px->channels < 1 || px->channels > 4) __builtin_trap();
  if (px->data.size() != px->stride() * static_cast<std::size_t>(px->height)) __builtin_trap();
  return 0;
}
