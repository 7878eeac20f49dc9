// Fuzzes the TIFF IFD walker and the UserComment decoder on raw EXIF blocks.
#include <tlv/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv::server::meta;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ExifText exif = read_exif(bytes);
  for (const std::string* text :
       {&exif.user_comment, &exif.model, &exif.make, &exif.image_description}) {
    if (!tlv::is_valid_utf8(*text)) __builtin_trap();
  }
  if (!tlv::is_valid_utf8(decode_user_comment(bytes, size % 2 == 0))) __builtin_trap();
  return 0;
}
