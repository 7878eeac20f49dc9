// The pixel limit shared by the direct decoders and the libvips path.
#include "image_probe.h"

#include <string>

#include "common/errors.h"

namespace tlv::server::media {

void check_picture_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) throw bad_request("The file is not a picture that can be shown.");
  if (width * height > kMaxPicturePixels) {
    throw bad_request("The picture is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels; pictures above " + std::to_string(kMaxPicturePixels / 1'000'000) +
                      " megapixels get no thumbnail.");
  }
}

}  // namespace tlv::server::media
