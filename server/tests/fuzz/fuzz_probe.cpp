// Fuzzes the whole probe on a picture in memory: format sniffing, the PNG, JPEG, WebP, GIF and
// BMP readers, EXIF, the generators' forms and the stealth reader behind them.
#include <tlv/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "meta/geninfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto probe = tlv::server::meta::probe_bytes(bytes);
  // Whatever the file held, the text goes out as JSON: it must be valid UTF-8.
  if (!tlv::is_valid_utf8(probe.geninfo)) __builtin_trap();
  if (probe.width < 0 || probe.height < 0) __builtin_trap();
  return 0;
}
