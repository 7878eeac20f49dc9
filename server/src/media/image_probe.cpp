// Format sniffing and the pixel limit shared by the direct decoders and the libvips path.
#include "image_probe.h"

#include <string>

#include "common/errors.h"

namespace tlv::server::media {

Format sniff_format(std::string_view head) {
  if (head.size() >= 3 && head.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) {
    return Format::kJpeg;
  }
  if (head.size() >= 8 && head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
    return Format::kPng;
  }
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") {
    return Format::kWebp;
  }
  if (head.size() >= 26 && head.substr(0, 2) == "BM") return Format::kBmp;
  return Format::kOther;
}

void check_picture_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw bad_request("The file is not a picture that can be shown.");
  if (width * height > kMaxPicturePixels) {
    throw bad_request("The picture is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels; pictures above " + std::to_string(kMaxPicturePixels / 1'000'000) +
                      " megapixels get no thumbnail.");
  }
}

}  // namespace tlv::server::media
