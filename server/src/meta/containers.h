// Readers of the picture formats other than PNG: the size from the header and, where the
// format carries one, the EXIF block (handed to exif_reader.h). Called by the probe.
#pragma once

#include <tlv/mime.h>

#include <string>
#include <string_view>

#include "source.h"

namespace tlv::server::meta {

struct ContainerInfo {
  bool valid = false;  // the header was understood
  int width = 0;
  int height = 0;
  std::string exif;  // the TIFF structure of the EXIF block; empty when there is none
};

//! JPEG: markers up to the scan data; the size from the SOF segment, EXIF from APP1.
ContainerInfo read_jpeg(Source& source);
//! WebP: RIFF chunks; the size from VP8X, VP8 or VP8L, EXIF from the EXIF chunk.
ContainerInfo read_webp(Source& source);
//! AVIF: the size from the first `ispe` property, EXIF from the item of type "Exif".
ContainerInfo read_avif(Source& source);
//! GIF and BMP: the size from the header; neither carries EXIF.
ContainerInfo read_gif(Source& source);
ContainerInfo read_bmp(Source& source);

}  // namespace tlv::server::meta
