// TIFF IFD walking and UserComment decoding (see exif_reader.h).
#include "exif_reader.h"

#include <tlv/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bytes.h"
#include "caps.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

constexpr std::uint16_t kTagImageDescription = 0x010E;
constexpr std::uint16_t kTagMake = 0x010F;
constexpr std::uint16_t kTagModel = 0x0110;
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagUserComment = 0x9286;

// The explicit length 8 keeps the zero bytes in the view; built from the literal alone, it would
// stop at the first NUL and no longer match the whole prefix.
constexpr std::string_view kUnicodePrefix("UNICODE\0", 8);
constexpr std::string_view kAsciiPrefix("ASCII\0\0\0", 8);
constexpr std::string_view kJisPrefix("JIS\0\0\0\0\0", 8);
constexpr std::string_view kUndefinedPrefix("\0\0\0\0\0\0\0\0", 8);

// UTF-16 units looked at to tell the byte order from the zero bytes.
constexpr std::size_t kByteOrderSample = 64;

constexpr std::uint16_t kTypeShort = 3;

// Bytes per element of a TIFF field type. An unknown type gives 0, so the length computed from it
// is 0 whatever count the entry states.
std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

// Reads integers in the byte order given at construction. It holds only a view, so the TIFF buffer
// must outlive it. u16 and u32 do no range check: call has() for the span first.
class TiffReader {
 public:
  TiffReader(std::string_view data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  bool big_endian() const { return big_endian_; }
  bool has(std::uint64_t offset, std::uint64_t length) const {
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. With 100 bytes, offset 96 and length 4 pass, length 5 fails.
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::uint16_t u16(std::size_t offset) const {
    return big_endian_ ? load_be16(data_.data() + offset) : load_le16(data_.data() + offset);
  }
  std::uint32_t u32(std::size_t offset) const {
    return big_endian_ ? load_be32(data_.data() + offset) : load_le32(data_.data() + offset);
  }
  std::string_view bytes(std::size_t offset, std::size_t length) const {
    return data_.substr(offset, length);
  }

 private:
  std::string_view data_;
  bool big_endian_;
};

// Cuts at the first NUL, which ends a TIFF ASCII value; without one, find gives npos and the whole
// value is kept.
std::string ascii_value(std::string_view value) {
  return tidy_text(utf8_or_latin1(value.substr(0, value.find('\0'))));
}

// True when zero bytes number at least a quarter of the sampled 16-bit units. ASCII text in UTF-16
// has one per unit, so 64 units give 64 zeros where 16 are enough; the margin leaves room for text
// that is largely non-Latin.
bool looks_like_utf16(std::string_view bytes) {
  std::size_t sample = std::min(bytes.size() / 2, kByteOrderSample);
  if (sample == 0) return false;
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < 2 * sample; ++i) zeros += bytes[i] == '\0';
  return zeros * 4 >= sample;
}

}  // namespace

// Picks the encoding from the 8-byte prefix and the bytes themselves, since the prefix alone does
// not settle it. The hint decides the byte order only when neither a byte order mark nor the zero
// count does.
std::string decode_user_comment(std::string_view value, bool big_endian_hint) {
  std::string_view payload = value;
  bool unicode;
  if (value.starts_with(kUnicodePrefix)) {
    payload = value.substr(8);
    // Some writers put UTF-8 behind the UNICODE prefix. UTF-16 infotext always has zero bytes
    // (its parameter line is ASCII); UTF-8 has none.
    unicode = payload.find('\0') != std::string_view::npos || !tlv::is_valid_utf8(payload);
  } else if (value.starts_with(kAsciiPrefix) || value.starts_with(kJisPrefix) ||
             value.starts_with(kUndefinedPrefix)) {
    payload = value.substr(8);
    unicode = looks_like_utf16(payload);
  } else {
    unicode = looks_like_utf16(payload);
  }
  if (!unicode) return tidy_text(utf8_or_latin1(payload));

  bool big_endian = big_endian_hint;
  if (payload.starts_with("\xFE\xFF")) {
    big_endian = true;
    payload.remove_prefix(2);
  } else if (payload.starts_with("\xFF\xFE")) {
    big_endian = false;
    payload.remove_prefix(2);
  } else {
    // ASCII characters have their zero byte first in big-endian order, second in little-endian
    // order. Writers do not always follow the TIFF header's order, so count.
    std::size_t sample = std::min(payload.size() / 2, kByteOrderSample);
    std::size_t zeros_first = 0, zeros_second = 0;
    for (std::size_t k = 0; k < sample; ++k) {
      zeros_first += payload[2 * k] == '\0';
      zeros_second += payload[2 * k + 1] == '\0';
    }
    // On a tie the hint stands. The bytes 00 41 00 42 count 2 zeros first and 0 second, so they
    // are read as big-endian.
    if (zeros_first != zeros_second) big_endian = zeros_first > zeros_second;
  }
  return tidy_text(utf16_to_utf8(payload, big_endian));
}

ExifText read_exif(std::string_view tiff) {
  ExifText out;
  // Offsets in the TIFF structure count from its own header, so this prefix has to go before any
  // of them is used.
  if (tiff.starts_with(std::string_view("Exif\0\0", 6))) tiff.remove_prefix(6);
  if (tiff.size() < 8 || tiff.size() > kMaxExifBytes) return out;
  bool big_endian;
  if (tiff.starts_with(std::string_view("MM\0*", 4))) {
    big_endian = true;
  } else if (tiff.starts_with(std::string_view("II*\0", 4))) {
    big_endian = false;
  } else {
    return out;
  }
  TiffReader reader(tiff, big_endian);

  // The size check above guarantees the 8 header bytes, so the IFD0 offset at byte 4 can be read
  // without has().
  std::vector<std::uint32_t> pending{reader.u32(4)};
  std::vector<std::uint32_t> visited;
  bool orientation_read = false;
  while (!pending.empty() && static_cast<int>(visited.size()) < kMaxIfds) {
    std::uint32_t ifd = pending.back();
    pending.pop_back();
    // An offset that was already walked is skipped, so IFDs that point at each other cannot loop.
    if (std::find(visited.begin(), visited.end(), ifd) != visited.end()) continue;
    visited.push_back(ifd);
    const bool ifd0 = visited.size() == 1;
    if (!reader.has(ifd, 2)) continue;
    int count = std::min<int>(reader.u16(ifd), kMaxIfdEntries);
    for (int i = 0; i < count; ++i) {
      // Entries are 12 bytes each after the 2-byte count: for an IFD at 8, entry 2 starts at 8 + 2
      // + 24 = 34. The sum is 64-bit because an offset near 4 GiB would wrap in 32 bits.
      std::uint64_t entry = std::uint64_t(ifd) + 2 + 12 * std::uint64_t(i);
      if (!reader.has(entry, 12)) break;
      auto e = static_cast<std::size_t>(entry);
      std::uint16_t tag = reader.u16(e);
      std::uint16_t type = reader.u16(e + 2);
      std::uint64_t length = std::uint64_t(reader.u32(e + 4)) * type_size(type);
      if (tag == kTagOrientation) {
        // The first SHORT of IFD0 counts; its value sits in the entry itself.
        if (ifd0 && type == kTypeShort && !orientation_read) {
          // Set before the range check, so an out-of-range first value still uses up the turn and
          // a later duplicate is ignored.
          orientation_read = true;
          const int value = reader.u16(e + 8);
          if (value >= 1 && value <= 8) out.orientation = value;
        }
        continue;
      }
      if (tag == kTagExifIfd) {
        if (type == 4 || type == 13) pending.push_back(reader.u32(e + 8));
        continue;
      }
      if (tag != kTagUserComment && tag != kTagImageDescription && tag != kTagMake &&
          tag != kTagModel) {
        continue;
      }
      if (length > kMaxTextBytes) continue;
      // A value of up to 4 bytes sits in the entry itself; a longer one is stored elsewhere and
      // the field holds its offset. Four ASCII characters are read at e + 8, five through the
      // offset.
      std::uint64_t where = length <= 4 ? e + 8 : reader.u32(e + 8);
      if (!reader.has(where, length)) continue;
      std::string_view value =
          reader.bytes(static_cast<std::size_t>(where), static_cast<std::size_t>(length));
      if (tag == kTagUserComment) {
        out.user_comment = decode_user_comment(value, reader.big_endian());
      } else if (type == 2 || type == 7 || type == 1) {
        (tag == kTagImageDescription ? out.image_description
         : tag == kTagMake           ? out.make
                                     : out.model) = ascii_value(value);
      }
    }
  }
  return out;
}

}  // namespace tlv::server::meta
