// Picture fixtures and the similarity measure of the media tests.
#include "test_images.h"

#include <unistd.h>

#include <fstream>
#include <random>

#include "vips_thumbnailer.h"

namespace tlv::server::media::testing {

vips::VImage gradient(int w, int h, bool alpha) {
  init_vips();
  const vips::VImage xy = vips::VImage::xyz(w, h);
  const vips::VImage r = xy[0] * (255.0 / std::max(1, w - 1));
  const vips::VImage g = xy[1] * (255.0 / std::max(1, h - 1));
  const vips::VImage b = vips::VImage::black(w, h) + 60;
  vips::VImage img = r.bandjoin(g).bandjoin(b);
  if (alpha) img = img.bandjoin((xy[0] < w / 2).ifthenelse(255, 128));
  return img.cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::filesystem::path save(const vips::VImage& img, const std::filesystem::path& file,
                           const std::string& options) {
  img.write_to_file((file.string() + options).c_str());
  return file;
}

std::filesystem::path save_bmp(const vips::VImage& img, const std::filesystem::path& file,
                               bool top_down) {
  const int w = img.width(), h = img.height(), c = img.bands();
  const int bpp = c == 4 ? 32 : 24;
  const std::size_t row = (static_cast<std::size_t>(w) * bpp / 8 + 3) & ~std::size_t{3};
  const std::size_t header = c == 4 ? 40 + 16 : 40;
  std::string out;
  auto u16 = [&](unsigned v) { out += {char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out += "BM";
  u32(static_cast<std::uint32_t>(14 + header + row * h));
  u32(0);
  u32(static_cast<std::uint32_t>(14 + header));
  u32(c == 4 ? 56 : 40);  // the 56-byte header form carries the alpha mask
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(top_down ? -h : h));
  u16(1);
  u16(bpp);
  u32(c == 4 ? 3 : 0);
  for (int i = 0; i < 5; ++i) u32(0);
  if (c == 4) {
    for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) u32(m);
  }
  const vips::VImage mem = img.cast(VIPS_FORMAT_UCHAR).copy_memory();
  const auto* px = static_cast<const std::uint8_t*>(mem.data());
  for (int r = 0; r < h; ++r) {
    const int y = top_down ? r : h - 1 - r;
    std::string line;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = px + (static_cast<std::size_t>(y) * w + x) * c;
      line += {char(p[2]), char(p[1]), char(p[0])};
      if (c == 4) line.push_back(char(p[3]));
    }
    line.resize(row, '\0');
    out += line;
  }
  std::ofstream(file, std::ios::binary) << out;
  return file;
}

vips::VImage decode(const std::string& bytes) {
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

double mean_abs_diff(const vips::VImage& a, const vips::VImage& b) {
  vips::VImage bb = b;
  if (bb.width() != a.width() || bb.height() != a.height()) {
    bb = bb.resize(
        static_cast<double>(a.width()) / bb.width(),
        vips::VImage::option()->set("vscale", static_cast<double>(a.height()) / bb.height()));
  }
  vips::VImage aa = a;
  const int bands = std::min(aa.bands(), bb.bands());
  aa = aa.extract_band(0, vips::VImage::option()->set("n", bands));
  bb = bb.extract_band(0, vips::VImage::option()->set("n", bands));
  return (aa.cast(VIPS_FORMAT_FLOAT) - bb.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

vips::VImage to_image(const Pixels& px) {
  return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(px.data.data()), px.data.size(),
                                       px.width, px.height, px.channels, VIPS_FORMAT_UCHAR)
      .copy_memory();
}

std::filesystem::path temp_dir(const std::string& name) {
  std::random_device rd;
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("tlv-media-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tlv::server::media::testing
