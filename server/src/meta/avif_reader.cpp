// AVIF (ISO base media file format): the size from the first `ispe` property and the EXIF
// item located through `iinf` and `iloc` in the `meta` box (see containers.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "caps.h"
#include "containers.h"

namespace tlv::server::meta {
namespace {

// Boxes looked at in one container box; real files have a handful.
constexpr int kMaxBoxes = 1024;
// The `meta` box holds item information and locations only; pixels are in `mdat`.
constexpr std::size_t kMaxMetaBytes = 1 << 20;

struct Box {
  std::string_view type;
  std::string_view body;
};

//! The boxes of a byte range; a box whose size runs past the range ends the list.
std::vector<Box> boxes_in(std::string_view data) {
  std::vector<Box> boxes;
  std::size_t offset = 0;
  while (offset + 8 <= data.size() && static_cast<int>(boxes.size()) < kMaxBoxes) {
    std::uint64_t size = load_be32(data.data() + offset);
    std::size_t header = 8;
    if (size == 1) {  // 64-bit size follows the type
      if (offset + 16 > data.size()) break;
      size = (std::uint64_t(load_be32(data.data() + offset + 8)) << 32) |
             load_be32(data.data() + offset + 12);
      header = 16;
    } else if (size == 0) {  // to the end
      size = data.size() - offset;
    }
    if (size < header || size > data.size() - offset) break;
    boxes.push_back({data.substr(offset + 4, 4),
                     data.substr(offset + header, static_cast<std::size_t>(size) - header)});
    offset += static_cast<std::size_t>(size);
  }
  return boxes;
}

//! The first box of a type, by value: boxes view the data, not the list that found them.
std::optional<Box> find_box(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

//! Reads big-endian fields of 0 to 8 bytes in sequence; `ok` turns false past the end.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  std::uint64_t take(std::size_t bytes) {
    if (bytes > 8 || pos_ + bytes > data_.size()) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      v = (v << 8) | static_cast<unsigned char>(data_[pos_ + i]);
    pos_ += bytes;
    return v;
  }
  std::string_view rest() const { return data_.substr(std::min(pos_, data_.size())); }
  bool ok() const { return ok_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::optional<std::uint32_t> exif_item_id(std::string_view iinf) {
  Fields f(iinf);
  std::uint64_t version = f.take(1);
  f.take(3);
  f.take(version == 0 ? 2 : 4);  // entry count: the boxes that follow tell it as well
  if (!f.ok()) return std::nullopt;
  for (const Box& infe : boxes_in(f.rest())) {
    if (infe.type != "infe") continue;
    Fields e(infe.body);
    std::uint64_t v = e.take(1);
    e.take(3);
    if (v < 2) continue;  // item types exist from version 2
    std::uint64_t id = e.take(v == 2 ? 2 : 4);
    e.take(2);  // protection index
    std::uint64_t type = e.take(4);
    if (e.ok() && type == 0x45786966) return static_cast<std::uint32_t>(id);  // "Exif"
  }
  return std::nullopt;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

//! The file extent of an item stored at a file offset (construction method 0).
std::optional<Extent> item_extent(std::string_view iloc, std::uint32_t item) {
  Fields f(iloc);
  std::uint64_t version = f.take(1);
  f.take(3);
  std::uint64_t sizes = f.take(2);
  std::size_t offset_size = (sizes >> 12) & 0xF, length_size = (sizes >> 8) & 0xF;
  std::size_t base_offset_size = (sizes >> 4) & 0xF;
  std::size_t index_size = version >= 1 ? sizes & 0xF : 0;
  std::uint64_t count = f.take(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && f.ok(); ++i) {
    std::uint64_t id = f.take(version < 2 ? 2 : 4);
    std::uint64_t method = version >= 1 ? f.take(2) & 0xF : 0;
    f.take(2);  // data reference index
    std::uint64_t base = f.take(base_offset_size);
    std::uint64_t extents = f.take(2);
    std::optional<Extent> first;
    // Extents of zero-width fields take no bytes: there is nothing to walk.
    if (index_size + offset_size + length_size == 0) extents = std::min<std::uint64_t>(extents, 1);
    for (std::uint64_t k = 0; k < extents && f.ok(); ++k) {
      f.take(index_size);
      Extent e{base + f.take(offset_size), f.take(length_size)};
      if (k == 0) first = e;
    }
    if (!f.ok()) return std::nullopt;
    if (id == item) {
      if (method != 0 || extents != 1 || !first) return std::nullopt;  // one extent in the file
      return first;
    }
  }
  return std::nullopt;
}

}  // namespace

ContainerInfo read_avif(Source& source) {
  ContainerInfo info;
  if (sniff_picture_format(source.read(0, 12)) != PictureFormat::kAvif) return info;
  // The top-level boxes: ftyp, meta, then mdat with the pixels (read by header only).
  std::uint64_t offset = 0;
  std::string meta;
  for (int box = 0; box < kMaxBoxes && offset + 8 <= source.size(); ++box) {
    std::string_view head = source.read(offset, 16);
    if (head.size() < 8) break;
    std::uint64_t size = load_be32(head.data());
    if (size == 1 && head.size() == 16) {
      size = (std::uint64_t(load_be32(head.data() + 8)) << 32) | load_be32(head.data() + 12);
    } else if (size == 0) {
      size = source.size() - offset;
    }
    if (size < 8) break;
    if (head.substr(4, 4) == "meta") {
      if (size > kMaxMetaBytes) break;
      meta = std::string(source.read(offset + 8, static_cast<std::size_t>(size - 8)));
      break;
    }
    offset += size;
  }
  if (meta.size() < 4) return info;
  std::vector<Box> children = boxes_in(std::string_view(meta).substr(4));  // after version/flags

  if (auto iprp = find_box(children, "iprp")) {
    if (auto ipco = find_box(boxes_in(iprp->body), "ipco")) {
      if (auto ispe = find_box(boxes_in(ipco->body), "ispe"); ispe && ispe->body.size() >= 12) {
        std::uint32_t width = load_be32(ispe->body.data() + 4);
        std::uint32_t height = load_be32(ispe->body.data() + 8);
        if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
          info.width = static_cast<int>(width);
          info.height = static_cast<int>(height);
          info.valid = true;
        }
      }
    }
  }

  auto iinf = find_box(children, "iinf");
  auto iloc = find_box(children, "iloc");
  if (!iinf || !iloc) return info;
  std::optional<std::uint32_t> item = exif_item_id(iinf->body);
  if (!item) return info;
  std::optional<Extent> extent = item_extent(iloc->body, *item);
  if (!extent || extent->length < 4 || extent->length > kMaxExifBytes) return info;
  std::string_view payload = source.read(extent->offset, static_cast<std::size_t>(extent->length));
  if (payload.size() != extent->length) return info;
  // The item starts with the offset of the TIFF header within the rest.
  std::uint32_t tiff_offset = load_be32(payload.data());
  if (tiff_offset <= payload.size() - 4) info.exif = std::string(payload.substr(4 + tiff_offset));
  return info;
}

}  // namespace tlv::server::meta
