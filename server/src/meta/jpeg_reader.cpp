// JPEG marker walking: the frame size and the EXIF APP1 segment (see containers.h).
#include "bytes.h"
#include "caps.h"
#include "containers.h"

namespace tlv::server::meta {
namespace {

constexpr std::string_view kExifHeader("Exif\0\0", 6);

bool is_start_of_frame(unsigned char marker) {
  // C0..CF are frames except DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

ContainerInfo read_jpeg(Source& source) {
  ContainerInfo info;
  std::string_view soi = source.read(0, 2);
  if (soi != std::string_view("\xFF\xD8", 2)) return info;
  std::uint64_t offset = 2;
  for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
    std::string_view head = source.read(offset, 4);
    if (head.size() < 2 || static_cast<unsigned char>(head[0]) != 0xFF) break;
    auto marker = static_cast<unsigned char>(head[1]);
    if (marker == 0xFF) {  // fill byte before a marker
      offset += 1;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      offset += 2;  // markers without a length
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA || head.size() < 4) break;  // end, or scan data next
    std::uint16_t length = load_be16(head.data() + 2);
    if (length < 2) break;
    std::uint64_t body = offset + 4;
    std::size_t body_length = length - 2u;
    if (is_start_of_frame(marker) && info.width == 0) {
      std::string_view frame = source.read(body, 5);
      if (frame.size() == 5) {
        info.height = load_be16(frame.data() + 1);
        info.width = load_be16(frame.data() + 3);
        info.valid = info.width > 0 && info.height > 0;
      }
    } else if (marker == 0xE1 && info.exif.empty() && body_length > kExifHeader.size()) {
      std::string_view app1 = source.read(body, body_length);
      if (app1.size() == body_length && app1.starts_with(kExifHeader)) {
        info.exif = std::string(app1.substr(kExifHeader.size()));
      }
    }
    offset = body + body_length;
  }
  return info;
}

}  // namespace tlv::server::meta
