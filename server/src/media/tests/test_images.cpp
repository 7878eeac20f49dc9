// Picture fixtures and the similarity measure of the media tests.
#include "test_images.h"

#include <unistd.h>

#include <fstream>
#include <random>

#include "testkit/picture_bytes.h"
#include "vips_thumbnailer.h"

namespace tlv::server::media::testing {

namespace pictures = tlv::server::testing;

vips::VImage gradient(int w, int h, bool alpha) {
  // libvips has to be initialised before its first operation, and a test may call this helper
  // before anything else does.
  init_vips();
  const vips::VImage xy = vips::VImage::xyz(w, h);
  // Scaled so that the last column reaches 255; the max() avoids dividing by zero for a picture
  // one pixel wide.
  const vips::VImage r = xy[0] * (255.0 / std::max(1, w - 1));
  const vips::VImage g = xy[1] * (255.0 / std::max(1, h - 1));
  const vips::VImage b = vips::VImage::black(w, h) + 60;
  vips::VImage img = r.bandjoin(g).bandjoin(b);
  if (alpha) img = img.bandjoin((xy[0] < w / 2).ifthenelse(255, 128));
  return img.cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// libvips reads the bracketed options from the end of the file name; the returned path leaves them
// out, so it can be opened directly.
std::filesystem::path save(const vips::VImage& img, const std::filesystem::path& file,
                           const std::string& options) {
  img.write_to_file((file.string() + options).c_str());
  return file;
}

std::filesystem::path save_bmp(const vips::VImage& img, const std::filesystem::path& file,
                               bool top_down) {
  // Renders the lazy image into one contiguous block, which the view below relies on; mem must
  // outlive that view.
  const vips::VImage mem = img.cast(VIPS_FORMAT_UCHAR).copy_memory();
  const auto* px = static_cast<const char*>(mem.data());
  const std::string_view pixels(px,
                                static_cast<std::size_t>(img.width()) * img.height() * img.bands());
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is returned.
  std::ofstream(file, std::ios::binary)
      << pictures::make_bmp(img.width(), img.height(), img.bands(), pixels, top_down);
  return file;
}

vips::VImage decode(const std::string& bytes) {
  // The copy forces decoding now, because the lazy image would otherwise still refer to the
  // caller's bytes.
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

double mean_abs_diff(const vips::VImage& a, const vips::VImage& b) {
  vips::VImage bb = b;
  // Different sizes are hidden by this resize, so a test that cares about size must check it
  // separately.
  if (bb.width() != a.width() || bb.height() != a.height()) {
    bb = bb.resize(
        static_cast<double>(a.width()) / bb.width(),
        vips::VImage::option()->set("vscale", static_cast<double>(a.height()) / bb.height()));
  }
  vips::VImage aa = a;
  // Only the shared leading bands are compared: RGBA against RGB ignores alpha.
  const int bands = std::min(aa.bands(), bb.bands());
  aa = aa.extract_band(0, vips::VImage::option()->set("n", bands));
  bb = bb.extract_band(0, vips::VImage::option()->set("n", bands));
  // In float, negative differences survive until abs().
  return (aa.cast(VIPS_FORMAT_FLOAT) - bb.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

vips::VImage to_image(const Pixels& px) {
  // new_from_memory only wraps the buffer; the copy makes the image independent of px.
  return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(px.data.data()), px.data.size(),
                                       px.width, px.height, px.channels, VIPS_FORMAT_UCHAR)
      .copy_memory();
}

std::filesystem::path temp_dir(const std::string& name) {
  std::random_device rd;
  // The process id and a random number keep parallel test runs out of each other's folders.
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("tlv-media-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tlv::server::media::testing
