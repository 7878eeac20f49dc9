// The pixel steps of the direct paths: the fit rule, the box filter, EXIF orientation, and each
// direct decoder against libvips decoding the same file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "common/errors.h"
#include "decoders.h"
#include "memory_budget.h"
#include "orientation.h"
#include "resample.h"
#include "test_images.h"
#include "testkit/picture_bytes.h"

namespace tlv::server::media {
namespace {

struct FitCase {
  Size picture, box, want;
};

TEST(FitInside, FitsWithoutEnlarging) {
  const FitCase cases[] = {
      {{1024, 1024}, {512, 512}, {512, 512}}, {{100, 50}, {512, 512}, {100, 50}},  // never enlarged
      {{2000, 1000}, {512, 512}, {512, 256}},                                      // width bound
      {{1000, 2000}, {300, 512}, {256, 512}},  // height bound in a non-square box
      {{10000, 3}, {256, 256}, {256, 1}},      // a side never reaches 0
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(fit_inside(c.picture, c.box), c.want) << c.picture.width << "x" << c.picture.height
                                                    << " in " << c.box.width << "x" << c.box.height;
  }
}

TEST(ShrinkTo, AveragesCoveredArea) {
  // Left half black, right half white, one odd column in between.
  Pixels px(9, 4, 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) px.row(y)[x] = x < 4 ? 0 : x > 4 ? 255 : 100;
  }
  const Pixels out = shrink_to(px, {3, 2});
  ASSERT_EQ(out.width, 3);
  ASSERT_EQ(out.height, 2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(out.row(y)[0], 0);
    EXPECT_EQ(out.row(y)[1], (0 + 100 + 255) / 3);
    EXPECT_EQ(out.row(y)[2], 255);
  }
  EXPECT_THROW(shrink_to(px, {10, 4}), std::invalid_argument);
}

// Exact halving down (and across) takes its own row path: each output byte must be the mean of
// its 2 x 2 (or 1 x 2) block with the rounding of the weighted path, for every channel count.
TEST(ShrinkTo, HalvesExactly) {
  std::mt19937 rng(3);
  for (const int channels : {1, 2, 3, 4}) {
    for (const Size source : {Size{10, 8}, Size{7, 6}}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, " << source.width << " wide");
      Pixels px(source.width, source.height, channels);
      for (auto& b : px.data) b = static_cast<std::uint8_t>(rng());
      const bool across = source.width % 2 == 0;
      const Pixels out =
          shrink_to(px, {across ? source.width / 2 : source.width, source.height / 2});
      ASSERT_EQ(out.height, source.height / 2);
      auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
      for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
          for (int ch = 0; ch < channels; ++ch) {
            auto at = [&](int sy, int sx) { return px.row(sy)[sx * channels + ch]; };
            auto row = [&](int sy) {
              return across ? mean(at(sy, 2 * x), at(sy, 2 * x + 1)) : at(sy, x);
            };
            ASSERT_EQ(out.row(y)[x * channels + ch], mean(row(2 * y), row(2 * y + 1)))
                << "at " << x << "," << y;
          }
        }
      }
    }
  }
}

// A 3x2 picture whose top-left pixel is the only white one: after orientation n, the white
// pixel must sit where EXIF says the stored top-left is shown.
TEST(Orientation, TurnsEveryCaseUpright) {
  struct Case {
    int orientation, out_w, out_h, white_x, white_y;
  };
  const Case cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
                        {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
  Pixels px(3, 2, 1);
  px.row(0)[0] = 255;
  for (const Case& c : cases) {
    const Pixels out = apply_orientation(px, c.orientation);
    ASSERT_EQ(out.width, c.out_w) << c.orientation;
    ASSERT_EQ(out.height, c.out_h) << c.orientation;
    EXPECT_EQ(out.row(c.white_y)[c.white_x], 255) << "orientation " << c.orientation;
  }
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rows filtered with each of the five PNG filters in turn, in one IDAT chunk: the decoder must
// give back exactly the pixels (no shrinking at a box as large as the picture), for every
// channel count (3- and 4-byte pixels take the vector path), with noise and with a few levels
// (many Paeth ties, where the order a, b, c decides).
TEST(DirectPng, UndoesEveryRowFilter) {
  constexpr int kW = 7, kH = 20;
  struct Layout {
    int channels;
    int colour_type;
  };
  for (const Layout layout : {Layout{1, 0}, Layout{2, 4}, Layout{3, 2}, Layout{4, 6}}) {
    for (const int levels : {256, 3}) {
      const int kC = layout.channels;
      SCOPED_TRACE(::testing::Message() << kC << " channels, " << levels << " levels");
      std::mt19937 rng(7);
      Pixels px(kW, kH, kC);
      for (auto& b : px.data) b = static_cast<std::uint8_t>(rng() % levels * (255 / (levels - 1)));
      const std::size_t n = px.stride();
      std::string raw;
      for (int y = 0; y < kH; ++y) {
        const int filter = y % 5;
        raw.push_back(static_cast<char>(filter));
        for (std::size_t i = 0; i < n; ++i) {
          const int a = i >= static_cast<std::size_t>(kC) ? px.row(y)[i - kC] : 0;
          const int b = y > 0 ? px.row(y - 1)[i] : 0;
          const int c = y > 0 && i >= static_cast<std::size_t>(kC) ? px.row(y - 1)[i - kC] : 0;
          int pred = 0;
          if (filter == 1) pred = a;
          if (filter == 2) pred = b;
          if (filter == 3) pred = (a + b) / 2;
          if (filter == 4) {
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          }
          raw.push_back(static_cast<char>(px.row(y)[i] - pred));
        }
      }
      const std::string file = tlv::server::testing::make_png_of_rows(
          kW, kH, static_cast<char>(layout.colour_type), raw);
      const std::optional<Pixels> got = decode_png_thumbnail(file, {64, 64});
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->width, kW);
      EXPECT_EQ(got->height, kH);
      EXPECT_EQ(got->data, px.data);
    }
  }
}

// Each direct decoder against libvips reading the same file and resizing it: same size, and
// close in value (they filter differently, so not equal).
TEST(DirectDecoders, MatchLibvips) {
  namespace t = testing;
  const auto dir = t::temp_dir("direct");
  struct Case {
    const char* file;
    vips::VImage img;
    const char* options;
    std::optional<Pixels> (*decode)(std::string_view, Size);
  };
  const Case cases[] = {
      {"rgb.png", t::gradient(301, 203), "[filter=all]", decode_png_thumbnail},
      {"rgba.png", t::gradient(300, 200, true), "[filter=all]", decode_png_thumbnail},
      {"gray.png", t::gradient(300, 200).extract_band(1), "[filter=all]", decode_png_thumbnail},
      {"rgb.jpg", t::gradient(1000, 600), "[Q=95]", decode_jpeg_thumbnail},
      {"gray.jpg", t::gradient(300, 200).extract_band(1), "", decode_jpeg_thumbnail},
      {"rgb.webp", t::gradient(1000, 600), "[Q=95]", decode_webp_thumbnail},
      {"rgba.webp", t::gradient(300, 200, true), "[lossless]", decode_webp_thumbnail},
  };
  const Size box{128, 128};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = t::save(c.img, dir / c.file, c.options);
    const std::optional<Pixels> px = c.decode(read_file(path), box);
    ASSERT_TRUE(px.has_value());
    const vips::VImage ref = vips::VImage::thumbnail(path.c_str(), box.width);
    EXPECT_EQ(px->width, ref.width());
    EXPECT_EQ(px->height, ref.height());
    EXPECT_EQ(px->channels, ref.bands());
    EXPECT_LT(t::mean_abs_diff(t::to_image(*px), ref), 3.0);
  }
  std::filesystem::remove_all(dir);
}

// Every cut-off prefix of a valid file is either decoded or refused with an ApiError; with the
// sanitizer build this also shows that no decoder reads past the data.
TEST(DirectDecoders, SurviveEveryTruncation) {
  namespace t = testing;
  const auto dir = t::temp_dir("cut");
  const std::pair<std::filesystem::path, int> files[] = {
      {t::save(t::gradient(40, 30), dir / "a.png"), 0},
      {t::save(t::gradient(40, 30), dir / "a.jpg"), 1},
      {t::save(t::gradient(40, 30, true), dir / "a.webp"), 2},
      {t::save_bmp(t::gradient(40, 30, true), dir / "a.bmp"), 3},
  };
  for (const auto& [path, kind] : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string whole = read_file(path);
    for (std::size_t n = 0; n <= whole.size(); n += n < 300 ? 1 : 7) {
      const std::string cut = whole.substr(0, n);  // its own allocation, so overreads show
      try {
        switch (kind) {
          case 0:
            decode_png_thumbnail(cut, {16, 16});
            break;
          case 1:
            decode_jpeg_thumbnail(cut, {16, 16});
            break;
          case 2:
            decode_webp_thumbnail(cut, {16, 16});
            break;
          default:
            decode_bmp_thumbnail(cut, {16, 16});
            break;
        }
      } catch (const ApiError& e) {
        EXPECT_TRUE(e.kind() == ErrorKind::kBadRequest || e.kind() == ErrorKind::kInternal) << n;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(MemoryBudget, WaitsForRoomAndLetsAnOversizeRequestRunAlone) {
  MemoryBudget budget(100);
  std::atomic<bool> second_in{false};
  auto first = std::make_unique<Reservation>(budget, 80);
  std::thread second([&] {
    const Reservation r(budget, 50);
    second_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_in);  // 80 + 50 is over the budget
  first.reset();
  second.join();
  EXPECT_TRUE(second_in);
  {
    const Reservation huge(budget, 1000);  // larger than the budget, nothing else held
    EXPECT_EQ(budget.held(), 1000u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace tlv::server::media
