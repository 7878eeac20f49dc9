// The direct JPEG path: libjpeg-turbo decodes at 1/2, 1/4 or 1/8 scale straight from the DCT
// (shrink-on-load) when the thumbnail is small enough, then the box filter and the EXIF
// orientation finish it. CMYK/YCCK files go to libvips, which handles their colour.
#include <csetjmp>
#include <utility>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "common/errors.h"
#include "decoders.h"
#include "image_probe.h"
#include "meta/exif_reader.h"
#include "orientation.h"

namespace tlv::server::media {
namespace {

// The EXIF block is APP1 (up to 64 KB); the rest of the markers are not needed.
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr unsigned kMarkerMaxBytes = 0xFFFF;

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}
void on_message(j_common_ptr, int) {}  // corrupt-data warnings: decoding goes on, as libvips does

enum class Outcome { kDecoded, kTooLarge, kLeaveToVips, kBroken };

struct Header {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  int orientation = 1;
};

int read_orientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == kExifMarker && m->data_length > 6) {
      return meta::read_exif({reinterpret_cast<const char*>(m->data), m->data_length}).orientation;
    }
  }
  return 1;
}

// Everything between jpeg_create and jpeg_destroy: no objects with destructors live in this
// frame, so the longjmp out of libjpeg's error callback skips nothing.
Outcome run_decoder(std::string_view file, Size box, Header* header, Pixels* out) {
  jpeg_decompress_struct cinfo;
  ErrorJump err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kBroken;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()),
               static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&cinfo, kExifMarker, kMarkerMaxBytes);
  jpeg_read_header(&cinfo, TRUE);
  header->width = cinfo.image_width;
  header->height = cinfo.image_height;
  if (header->width * header->height > kMaxPicturePixels || header->width == 0 ||
      header->height == 0) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kTooLarge;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kLeaveToVips;
  }
  header->orientation = read_orientation(cinfo);

  const Size target =
      fit_stored({static_cast<int>(header->width), static_cast<int>(header->height)}, box,
                 header->orientation);

  // The smallest DCT scale that still yields at least the target size.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  for (unsigned d : {8u, 4u, 2u}) {
    if ((header->width + d - 1) / d >= static_cast<unsigned>(target.width) &&
        (header->height + d - 1) / d >= static_cast<unsigned>(target.height)) {
      cinfo.scale_denom = d;
      break;
    }
  }
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  if (static_cast<std::uint64_t>(cinfo.output_width) * cinfo.output_height > kDirectMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kLeaveToVips;
  }
  *out = Pixels(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                cinfo.output_components);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return Outcome::kDecoded;
}

}  // namespace

std::optional<Pixels> decode_jpeg_thumbnail(std::string_view file, Size box) {
  Header header;
  Pixels scaled;
  switch (run_decoder(file, box, &header, &scaled)) {
    case Outcome::kTooLarge:
      check_picture_size(header.width, header.height);
      throw_decode_failure("its header is not valid");
    case Outcome::kLeaveToVips:
      return std::nullopt;
    case Outcome::kBroken:
      throw_decode_failure("the JPEG data is damaged");
    case Outcome::kDecoded:
      break;
  }
  Size target = fit_stored({static_cast<int>(header.width), static_cast<int>(header.height)}, box,
                           header.orientation);
  target = {std::min(target.width, scaled.width), std::min(target.height, scaled.height)};
  // Often the DCT scale lands on the target exactly (1024 px pictures in a 512 px grid).
  if (target == Size{scaled.width, scaled.height}) {
    return apply_orientation(std::move(scaled), header.orientation);
  }
  return apply_orientation(shrink_to(scaled, target), header.orientation);
}

}  // namespace tlv::server::media
