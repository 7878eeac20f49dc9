// libvips for the general path: set-up (once), the header check against the pixel limit, and
// vips_thumbnail with shrink-on-load and auto-rotation, converted to 8-bit pixels for our
// encoders so that both paths write the same way.
#include "vips_thumbnailer.h"

#include <cstdio>
#include <mutex>
#include <vips/vips8>

#include "common/errors.h"
#include "decoders.h"
#include "image_probe.h"

namespace tlv::server::media {
namespace {

void log_vips_warning(const char* domain, GLogLevelFlags, const char* message, gpointer) {
  std::fprintf(stderr, "tlv_api_server: %s: %s\n", domain != nullptr ? domain : "libvips", message);
}

}  // namespace

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tlv_api_server") != 0) vips_error_exit("libvips could not start");
    // One thread per request: requests run in parallel on the worker pool, and more libvips
    // threads per picture were measured slower on pictures of about a megapixel.
    vips_concurrency_set(1);
    // No operation cache: every thumbnail is made once and then kept on disk, so libvips' cache
    // would only hold memory and open files.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // Loaders libvips marks as unfit for files from elsewhere (ImageMagick, MATLAB, ...) stay off:
    // thumbnails are asked for any file in the user's folders.
    vips_block_untrusted_set(TRUE);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                      log_vips_warning, nullptr);
  });
}

Pixels vips_thumbnail(const std::filesystem::path& src, Size box) {
  init_vips();
  vips::VImage image;
  try {
    // Opening reads the header only; pixels come later, during the thumbnail.
    const vips::VImage header = vips::VImage::new_from_file(
        src.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    check_picture_size(static_cast<std::uint64_t>(header.width()),
                       static_cast<std::uint64_t>(header.height()));
  } catch (const vips::VError&) {
    vips_error_clear();
    throw bad_request("The file is not a picture that can be shown.");
  }
  try {
    image = vips::VImage::thumbnail(src.c_str(), box.width,
                                    vips::VImage::option()
                                        ->set("height", box.height)
                                        ->set("size", VIPS_SIZE_DOWN)
                                        // A cut-off file is a failure, not a half-grey picture.
                                        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    const bool alpha = image.has_alpha();
    const int colour_bands = image.bands() - (alpha ? 1 : 0);
    const VipsInterpretation want =
        colour_bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    if (image.interpretation() != want || image.format() != VIPS_FORMAT_UCHAR) {
      image = image.colourspace(want);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    Pixels px(image.width(), image.height(), image.bands());
    std::size_t size = 0;
    void* mem = image.write_to_memory(&size);
    if (size != px.data.size()) {
      g_free(mem);
      throw_decode_failure("libvips returned an unexpected layout");
    }
    std::memcpy(px.data.data(), mem, size);
    g_free(mem);
    return px;
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw_decode_failure(e.what());
  }
}

}  // namespace tlv::server::media
