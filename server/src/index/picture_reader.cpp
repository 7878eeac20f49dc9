// read_picture through the metadata module (see picture_reader.h).
#include "index/picture_reader.h"

#include <tlv/text.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "index/fingerprint.h"
#include "meta/geninfo.h"
#include "meta/source.h"

namespace tlv::server::index {

// The braces fill PictureInfo by position, so they must follow the order of its fields: width and
// height swapped would still compile. The text is moved out of the probe, which is not used again.
PictureInfo read_picture(const std::filesystem::path& p) {
  meta::ImageProbe probe = meta::probe_image(p);
  return {probe.width, probe.height, std::move(probe.geninfo)};
}

PictureRow read_picture_row(std::string path, std::string name, std::int64_t folder_id,
                            const FileStat& st) {
  // One open for the metadata and the fingerprint: a small picture is read once for both.
  meta::FileSource source(path);
  // The probe needs `path` as well as the open source, so this must run before the path is moved
  // into the row below.
  meta::ImageProbe info = meta::probe_image(source, path);
  PictureRow row;
  row.path = std::move(path);
  row.folder_id = folder_id;
  row.name = std::move(name);
  row.bytes = st.bytes;
  row.mtime_ns = st.mtime_ns;
  row.btime_ns = st.btime_ns;
  row.width = info.width;
  row.height = info.height;
  row.exif = std::move(info.geninfo);
  row.fingerprint = source.is_open() ? source_fingerprint(source) : 0;
  return row;
}

bool is_indexed_picture(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kExtensions = {".png",  ".jpg", ".jpeg",
                                                                  ".webp", ".gif", ".bmp"};
  std::size_t dot = name.rfind('.');
  // The longest extension, ".jpeg", has five characters with its dot, so a longer ending is
  // refused before a lowercase copy is made. Only the last dot counts: "a.png.txt" is judged by
  // ".txt".
  if (dot == std::string_view::npos || name.size() - dot > 5) return false;
  const std::string ext = tlv::ascii_lower(name.substr(dot));
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

}  // namespace tlv::server::index
