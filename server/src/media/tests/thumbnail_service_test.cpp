// ThumbnailService end to end on real files: sizes, formats and paths, orientation, the limits
// and errors, the cache, sharing of simultaneous requests and the queue bound.
#include "thumbnail_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "common/errors.h"
#include "resample.h"
#include "test_images.h"
#include "testkit/picture_bytes.h"
#include "testkit/samples.h"

namespace tlv::server::media {
namespace {

namespace t = testing;
namespace pictures = tlv::server::testing;

using enum ErrorKind;

//! The kind of the ApiError `f` throws; nothing when it succeeds.
std::optional<ErrorKind> kind_of(const std::function<void()>& f) {
  // Only ApiError is turned into a value; another exception type passes through and fails the
  // test. Success gives nullopt, which lets a table of cases expect errors and successes in the
  // same column.
  try {
    f();
  } catch (const ApiError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// A well-formed PNG whose header claims 20000 x 20000 RGB pixels (400 megapixels) but whose
// data is a few bytes: decoding it would fail, so a 400 shows the header was checked first.
void write_huge_claim_png(const std::filesystem::path& p) {
  std::ofstream(p, std::ios::binary)
      << pictures::kPngSignature << pictures::ihdr(20000, 20000)
      << pictures::png_chunk("IDAT", std::string("\x78\x9C\x03\x00", 4))
      << pictures::png_chunk("IEND", "");
}

class ThumbnailServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call names a new cache folder (cache-1, cache-2 and so on), so a service can't answer
  // from the results of an earlier one in the same test. The compute hook captures the fixture,
  // which outlives the services that the tests create as locals.
  ThumbnailService::Config config(bool direct = true) {
    ThumbnailService::Config c;
    c.cache_dir = dir_ / ("cache-" + std::to_string(++services_));
    c.workers = 4;
    c.direct_decoders = direct;
    c.on_compute = [this](const std::filesystem::path&) { ++computed_; };
    return c;
  }

  //! Asks for path at box and compares the answer's size, type and look with source (or with
  //! libvips' own thumbnail of the file).
  void check(ThumbnailService& service, const std::filesystem::path& path, Size box, Size want,
             const char* mime, std::optional<vips::VImage> source = std::nullopt);

  std::filesystem::path dir_ = t::temp_dir("service");
  // Counts real computations as opposed to cache hits; atomic because the hook may run on several
  // threads.
  std::atomic<int> computed_{0};
  int services_ = 0;
};

TEST_F(ThumbnailServiceTest, FitsEncodesAndResemblesEveryFormat) {
  struct Case {
    const char* file;
    vips::VImage img;
    const char* options;
    Size box, want;
    const char* mime;
  };
  // Has an alpha band that is 255 everywhere: the expected type is JPEG, so the choice must depend
  // on the alpha values and not on the band count.
  vips::VImage opaque_alpha = t::gradient(300, 200).bandjoin(255).cast(VIPS_FORMAT_UCHAR);
  // Two frames stacked into one 120 x 160 image, the second one inverted, so a thumbnail of the
  // wrong frame would fail the comparison of looks.
  vips::VImage frames =
      t::gradient(120, 80).join(t::gradient(120, 80).invert(), VIPS_DIRECTION_VERTICAL).copy();
  // The page height tells the libvips savers to cut the tall image into frames of 80 rows.
  frames.set("page-height", 80);
  // The wanted sizes follow fit_inside: 300 x 200 in 256 x 256 scales by 256 / 300, and 200
  // becomes 170.67, rounded to 171.
  const Case cases[] = {
      {"rgb.png", t::gradient(1024, 768), "", {512, 512}, {512, 384}, "image/jpeg"},
      {"rgba.png", t::gradient(300, 200, true), "", {256, 256}, {256, 171}, "image/webp"},
      {"opaque-alpha.png", opaque_alpha, "", {256, 256}, {256, 171}, "image/jpeg"},
      {"small.jpg", t::gradient(100, 50), "[Q=95]", {512, 512}, {100, 50}, "image/jpeg"},
      {"wide.webp", t::gradient(800, 800), "[Q=95]", {256, 128}, {128, 128}, "image/jpeg"},
      {"rgba.webp", t::gradient(400, 200, true), "[lossless]", {100, 100}, {100, 50}, "image/webp"},
      {"anim.webp", frames, "[lossless]", {512, 512}, {120, 80}, "image/jpeg"},
      {"anim.gif", frames, "", {60, 60}, {60, 40}, "image/jpeg"},
      {"rgb.tif", t::gradient(640, 480), "", {320, 320}, {320, 240}, "image/jpeg"},
  };
  for (bool direct : {true, false}) {
    // One service per mode, each with its own cache folder; a shared one could serve the direct
    // results to the libvips round and test nothing.
    ThumbnailService service(config(direct));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + (direct ? " direct" : " libvips"));
      const auto path = t::save(c.img, dir_ / c.file, c.options);
      check(service, path, c.box, c.want, c.mime);
    }
  }
}

// libvips reads BMP only through ImageMagick, which stays blocked: BMP has its own decoder.
TEST_F(ThumbnailServiceTest, DecodesBmpItself) {
  ThumbnailService service(config(/*direct=*/false));
  // The odd width of 301 makes a 24-bit row 903 bytes long, which BMP pads to 904, so this also
  // covers row padding. The height is 200 * 128 / 301 = 85.05, hence 85.
  check(service, t::save_bmp(t::gradient(301, 200), dir_ / "rgb.bmp"), {128, 128}, {128, 85},
        "image/jpeg", t::gradient(301, 200));
  // A box larger than the picture keeps its size, and the vertical gradient would expose rows read
  // in the wrong order.
  check(service, t::save_bmp(t::gradient(300, 200), dir_ / "down.bmp", /*top_down=*/true),
        {512, 512}, {300, 200}, "image/jpeg", t::gradient(300, 200));
  check(service, t::save_bmp(t::gradient(200, 100, true), dir_ / "rgba.bmp"), {100, 100}, {100, 50},
        "image/webp", t::gradient(200, 100, true));
  // Read inside a lambda so that the input stream is closed before the altered copy is written.
  std::string one_bit = [&] {
    std::ifstream in(dir_ / "rgb.bmp", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  // Offset 28 is the low byte of the little-endian bit count, so 24 becomes 1 while the rest of
  // the file stays as it was. The depth must be refused as a bad request.
  one_bit[28] = 1;  // bits per pixel
  std::ofstream(dir_ / "mono.bmp", std::ios::binary) << one_bit;
  EXPECT_EQ(kind_of([&] { service.get(dir_ / "mono.bmp", 64, 64); }), kBadRequest);
}

void ThumbnailServiceTest::check(ThumbnailService& service, const std::filesystem::path& path,
                                 Size box, Size want, const char* mime,
                                 std::optional<vips::VImage> source) {
  // Size and type are checked on their own because mean_abs_diff resizes its second picture and
  // ignores unshared bands: a wrong size or a lost alpha band could otherwise go unnoticed.
  const Thumbnail thumb = service.get(path, box.width, box.height);
  EXPECT_EQ(thumb.mime, mime);
  const vips::VImage got = t::decode(*thumb.bytes);
  EXPECT_EQ(got.width(), want.width);
  EXPECT_EQ(got.height(), want.height);
  // libvips' thumbnail of the file takes the first frame only, as the service must.
  const vips::VImage ref =
      source ? *source
             : vips::VImage::thumbnail(path.c_str(), box.width,
                                       vips::VImage::option()->set("height", box.height));
  // The limit is in levels out of 255 and leaves room for lossy encoding and for the different
  // filters of the two paths.
  EXPECT_LT(t::mean_abs_diff(ref, got), 4.0);
}

TEST_F(ThumbnailServiceTest, AppliesExifOrientation) {
  // Stored 200 x 100, tagged "turn 90 degrees clockwise": shown 100 x 200.
  vips::VImage img = t::gradient(200, 100).copy();
  // Value 6 is saved with the JPEG as its orientation tag; the pixels themselves stay 200 x 100.
  img.set("orientation", 6);
  const auto path = t::save(img, dir_ / "turned.jpg", "[Q=95]");
  // The reference is turned by libvips from the source pixels, so it doesn't depend on the tag
  // handling under test. The 512 box is larger than the picture, which keeps scaling out of the
  // comparison.
  const vips::VImage upright = t::gradient(200, 100).rot(VIPS_ANGLE_D90);
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "libvips");
    ThumbnailService service(config(direct));
    const vips::VImage got = t::decode(*service.get(path, 512, 512).bytes);
    // Asserted before the comparison, since a picture that was not turned would be stretched to
    // the same shape there.
    ASSERT_EQ(got.width(), 100);
    ASSERT_EQ(got.height(), 200);
    EXPECT_LT(t::mean_abs_diff(upright, got), 4.0);
  }
}

TEST_F(ThumbnailServiceTest, RefusesWithTheRightKind) {
  write_huge_claim_png(dir_ / "huge.png");
  std::ofstream(dir_ / "notes.png") << "not a picture at all";
  std::ofstream(dir_ / "bm.bmp") << "BMW notes";  // BMP's signature, nothing more
  std::filesystem::create_directories(dir_ / "folder.png");
  const auto good = t::save(t::gradient(300, 300), dir_ / "good.png");
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Half of a valid file keeps its header but runs out of pixel data. That makes it a failure
    // while decoding (kInternal), unlike the files refused up front as kBadRequest.
    std::ofstream(dir_ / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  struct Case {
    const char* file;
    int w, h;
    std::optional<ErrorKind> kind;  // nothing: a thumbnail
  };
  // The sizes 2048 and 2049 sit on both sides of the largest accepted box side. The 2048 x 1 box
  // also gives the smallest result: 300 x 300 scales by 1 / 300 to 1 x 1.
  const Case cases[] = {
      {"missing.png", 256, 256, kNotFound},  {"notes.png", 256, 256, kBadRequest},
      {"folder.png", 256, 256, kBadRequest}, {"huge.png", 256, 256, kBadRequest},
      {"cut.png", 256, 256, kInternal},      {"bm.bmp", 256, 256, kBadRequest},
      {"good.png", 0, 256, kBadRequest},     {"good.png", 256, 2049, kBadRequest},
      {"good.png", 2048, 1, std::nullopt},
  };
  for (bool direct : {true, false}) {
    ThumbnailService service(config(direct));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                   (direct ? " direct" : " libvips"));
      EXPECT_EQ(kind_of([&] { service.get(dir_ / c.file, c.w, c.h); }), c.kind);
    }
  }
}

TEST_F(ThumbnailServiceTest, CachesByFileVersionAndSize) {
  const auto path = t::save(t::gradient(400, 300), dir_ / "a.png");
  ThumbnailService service(config());
  const Thumbnail first = service.get(path, 128, 128);
  const Thumbnail again = service.get(path, 128, 128);
  // The second request must not reach the compute hook, and its bytes and etag must equal those of
  // the first.
  EXPECT_EQ(computed_, 1);
  EXPECT_EQ(*again.bytes, *first.bytes);
  EXPECT_EQ(again.etag, first.etag);

  service.get(path, 128, 64);  // another size text is another thumbnail
  EXPECT_EQ(computed_, 2);

  t::save(t::gradient(400, 300).invert(), path);  // a new version of the file
  // Moves the time stamp clearly forward, because two writes in quick succession could otherwise
  // carry the same time on a coarse file system clock.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  const Thumbnail changed = service.get(path, 128, 128);
  EXPECT_EQ(computed_, 3);
  EXPECT_NE(changed.etag, first.etag);

  // A new service on the same folder (a restart) answers from disk.
  ThumbnailService::Config c = config();
  // config() has just named cache-2, so the folder is set back to cache-1, which the first service
  // filled. With an empty cache the new folder stays, the request is computed again and the last
  // count fails.
  c.cache_dir = service.cache().size() ? dir_ / "cache-1" : c.cache_dir;
  ThumbnailService restarted(c);
  restarted.get(path, 128, 128);
  EXPECT_EQ(computed_, 3);
}

// The compute hook holds the one decode until every client is known to be waiting, so the overlap
// doesn't depend on timing.
TEST_F(ThumbnailServiceTest, SimultaneousIdenticalRequestsDecodeOnce) {
  const auto path = t::save(t::gradient(800, 800), dir_ / "shared.png");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ThumbnailService::Config c = config();
  // Replaces the fixture's hook, so it has to keep the count itself.
  c.on_compute = [&](const std::filesystem::path&) {
    ++computed_;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  constexpr int kClients = 12;
  int waiting = 0;
  c.on_wait = [&](const std::filesystem::path&) {
    std::lock_guard lock(mu);
    ++waiting;
    cv.notify_all();
  };
  // Declared after the mutex, the condition variable and the flags, so it is destroyed before the
  // state its hooks use.
  ThumbnailService service(c);
  std::vector<std::string> got(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // Each client writes only its own element of got, which needs no lock; the elements are read
    // after the joins.
    clients.emplace_back([&, i] { got[i] = *service.get(path, 256, 256).bytes; });
  }
  {
    std::unique_lock lock(mu);
    // Releasing earlier would let late clients find the finished thumbnail in the cache, and the
    // count would be 1 even without any sharing.
    cv.wait(lock, [&] { return waiting == kClients; });
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (std::thread& th : clients) th.join();
  EXPECT_EQ(computed_, 1);
  for (const std::string& g : got) EXPECT_EQ(g, got[0]);
}

TEST_F(ThumbnailServiceTest, FullQueueAnswersBusy) {
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    // Separate files, so that no request can join another one's computation; each needs its own
    // place.
    files.push_back(t::save(t::gradient(64, 64 + i), dir_ / ("q" + std::to_string(i) + ".png")));
  }
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  int waiting = 0;
  ThumbnailService::Config c = config();
  c.workers = 1;
  c.max_queued = 1;
  // Reports the start and then blocks, which keeps the single worker occupied for as long as the
  // test wants.
  c.on_compute = [&](const std::filesystem::path&) {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  c.on_wait = [&](const std::filesystem::path&) {
    std::lock_guard lock(mu);
    ++waiting;
    cv.notify_all();
  };
  // Evaluates the condition with mu held, as the hooks change the counters under the same lock;
  // each hook notifies after its change.
  auto until = [&](auto condition) {
    std::unique_lock lock(mu);
    cv.wait(lock, condition);
  };
  ThumbnailService service(c);
  // get() blocks until its thumbnail is ready, so the first two requests need threads of their
  // own.
  std::thread running([&] { service.get(files[0], 32, 32); });
  // Without this wait the second request could arrive while the first still fills the one queue
  // place, and be refused itself.
  until([&] { return started == 1; });  // on the one worker, so the queue is empty again
  std::thread queued([&] { service.get(files[1], 32, 32); });
  until([&] { return waiting == 2; });  // the second is in the queue
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(started, 1);  // not decoding beside the first: one slot
  }
  // Runs on the test's own thread: the refusal has to come at once, because the worker is released
  // only afterwards and a waiting call would never return.
  EXPECT_EQ(kind_of([&] { service.get(files[2], 32, 32); }), kBusy);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  running.join();
  queued.join();
  // The flag stays true, so the hook lets this request straight through. The file refused before
  // now succeeds, which shows that the refusal left nothing behind.
  EXPECT_EQ(kind_of([&] { service.get(files[2], 32, 32); }), std::nullopt);  // room again
}

// Files written by real generators (text chunks after the pixels, stealth alpha, EXIF): both
// paths make the same thumbnail of each.
TEST_F(ThumbnailServiceTest, ReadsGeneratorSamples) {
  ASSERT_SAMPLES_PRESENT();
  const std::filesystem::path samples = tlv::test_samples::folder();
  // Two services with separate cache folders, so the second result is really made by libvips and
  // not read from the first one's cache.
  ThumbnailService direct(config(true));
  ThumbnailService vips_only(config(false));
  int pictures = 0;
  for (const auto& e : std::filesystem::directory_iterator(samples)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".png" && ext != ".jpg" && ext != ".webp") continue;
    SCOPED_TRACE(e.path().filename().string());
    ++pictures;
    const Thumbnail a = direct.get(e.path(), 256, 256);
    const Thumbnail b = vips_only.get(e.path(), 256, 256);
    EXPECT_EQ(a.mime, b.mime);
    const vips::VImage ia = t::decode(*a.bytes);
    const vips::VImage ib = t::decode(*b.bytes);
    // Sizes are compared first, since the difference measure would scale them to match.
    EXPECT_EQ(ia.width(), ib.width());
    EXPECT_EQ(ia.height(), ib.height());
    EXPECT_LT(t::mean_abs_diff(ib, ia), 4.0);
  }
  // Guards against a folder without matching files, where the loop would check nothing and still
  // pass.
  EXPECT_GT(pictures, 0);
}

TEST(ThumbnailServiceConfig, ValidateNamesTheBadSetting) {
  // Starts from a configuration that is valid once cache_dir is set and changes one setting, so a
  // throw can be put down to that setting alone.
  auto with = [](auto change) {
    ThumbnailService::Config c;
    c.cache_dir = "/tmp/x";
    change(c);
    return c;
  };
  // Proves the unchanged base valid; without it the throws below could all have the same unrelated
  // cause.
  EXPECT_NO_THROW(with([](auto&) {}).validate());
  EXPECT_THROW(with([](auto& c) { c.cache_dir.clear(); }).validate(), std::invalid_argument);
  EXPECT_THROW(with([](auto& c) { c.cache_max_bytes = 1000; }).validate(), std::invalid_argument);
  EXPECT_THROW(with([](auto& c) { c.workers = -1; }).validate(), std::invalid_argument);
  EXPECT_THROW(with([](auto& c) { c.max_queued = 0; }).validate(), std::invalid_argument);
}

}  // namespace
}  // namespace tlv::server::media
