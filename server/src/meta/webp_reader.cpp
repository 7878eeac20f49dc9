// WebP RIFF chunk walking: the canvas size and the EXIF chunk (see containers.h).
#include "bytes.h"
#include "caps.h"
#include "containers.h"

namespace tlv::server::meta {

ContainerInfo read_webp(Source& source) {
  ContainerInfo info;
  std::string_view riff = source.read(0, 12);
  if (riff.size() < 12 || !riff.starts_with("RIFF") || riff.substr(8, 4) != "WEBP") return info;
  // The RIFF length may be wrong in either direction: bound the walk by the file as well.
  std::uint64_t end =
      std::min<std::uint64_t>(source.size(), 8 + std::uint64_t(load_le32(riff.data() + 4)));
  std::uint64_t offset = 12;
  bool size_known = false;
  for (int chunk = 0; chunk < kMaxWebpChunks && offset + 8 <= end; ++chunk) {
    std::string_view head = source.read(offset, 8);
    if (head.size() < 8) break;
    std::string_view fourcc = head.substr(0, 4);
    std::uint32_t length = load_le32(head.data() + 4);
    std::uint64_t body = offset + 8;
    if (!size_known && fourcc == "VP8X") {
      std::string_view v = source.read(body, 10);
      if (v.size() == 10) {
        info.width = static_cast<int>(load_le24(v.data() + 4) + 1);
        info.height = static_cast<int>(load_le24(v.data() + 7) + 1);
        size_known = true;
      }
    } else if (!size_known && fourcc == "VP8 ") {
      // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
      std::string_view v = source.read(body, 10);
      if (v.size() == 10 && v.substr(3, 3) == "\x9D\x01\x2A") {
        info.width = load_le16(v.data() + 6) & 0x3FFF;
        info.height = load_le16(v.data() + 8) & 0x3FFF;
        size_known = true;
      }
    } else if (!size_known && fourcc == "VP8L") {
      // Signature 0x2F, then width - 1 and height - 1 in 14 bits each.
      std::string_view v = source.read(body, 5);
      if (v.size() == 5 && static_cast<unsigned char>(v[0]) == 0x2F) {
        std::uint32_t bits = load_le32(v.data() + 1);
        info.width = static_cast<int>((bits & 0x3FFF) + 1);
        info.height = static_cast<int>(((bits >> 14) & 0x3FFF) + 1);
        size_known = true;
      }
    } else if (fourcc == "EXIF" && info.exif.empty() && length <= kMaxExifBytes) {
      std::string_view exif = source.read(body, length);
      if (exif.size() == length) info.exif = std::string(exif);
    }
    offset = body + length + (length & 1);  // chunks are padded to an even length
  }
  info.valid = size_known && info.width > 0 && info.height > 0;
  return info;
}

}  // namespace tlv::server::meta
