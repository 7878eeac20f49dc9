// tlv_corpus: writes a library of generated-looking pictures, laid out as the web UI lays out
// its output (txt2img-images/<date>/<number>-<seed>.<ext>), deterministic for a given --seed.
//
//   tlv_corpus --out DIR [--count N] [--size WxH] [--formats png,jpg,webp] [--per-folder K]
//              [--alpha-share F] [--seed S] [--threads T] [--quiet]
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infotext.h"
#include "writers.h"

namespace fs = std::filesystem;
using namespace tlv::bench;

namespace {

// Turns the command line into a set of options, then lets a pool of threads generate numbered
// pictures with embedded text and save them in dated folders. The workers share only two atomics,
// one handing out picture numbers and one counting failures; the options are fixed before the
// first thread starts. Everything about a picture follows from the seed and its number, so neither
// the thread count nor the scheduling changes the library.
struct Options {
  fs::path out;
  long count = 300;
  int width = 64, height = 64;
  std::vector<std::string> formats{"png", "jpg", "webp"};
  long per_folder = 500;
  double alpha_share = 0.05;
  std::uint64_t seed = 1;
  // hardware_concurrency may return 0 when the count is unknown; the max keeps at least one
  // worker.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "tlv_corpus: " << problem
            << "\nusage: tlv_corpus --out DIR [--count N] [--size WxH] [--formats png,jpg,webp]"
               " [--per-folder K] [--alpha-share F] [--seed S] [--threads T] [--quiet]\n";
  std::exit(2);
}

// Accepts the text only if from_chars consumes all of it, so "12x", "+5" and overflowing numbers
// end in usage. Rejecting zero keeps the later division and modulo by per_folder defined.
long to_long(const std::string& text, const char* what) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v <= 0)
    usage(std::string(what) + " must be a positive whole number");
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the value is not read again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--out")
      o.out = value();
    else if (a == "--count")
      o.count = to_long(value(), "--count");
    else if (a == "--per-folder")
      o.per_folder = to_long(value(), "--per-folder");
    else if (a == "--seed")
      o.seed = static_cast<std::uint64_t>(to_long(value(), "--seed"));
    else if (a == "--threads")
      o.threads = static_cast<unsigned>(to_long(value(), "--threads"));
    else if (a == "--alpha-share")
      o.alpha_share = std::atof(value().c_str());
    else if (a == "--quiet")
      o.quiet = true;
    else if (a == "--size") {
      const std::string s = value();
      // Splits at the first x: "512x768" gives 512 and 768, while "64x64x3" fails because "64x3"
      // is not a number.
      const auto x = s.find('x');
      if (x == std::string::npos) usage("--size must look like 512x512");
      o.width = static_cast<int>(to_long(s.substr(0, x), "--size width"));
      o.height = static_cast<int>(to_long(s.substr(x + 1), "--size height"));
    } else if (a == "--formats") {
      o.formats.clear();
      std::stringstream list(value());
      // Duplicates are kept and act as weights: "png,png,jpg" makes two pictures in three PNG.
      for (std::string f; std::getline(list, f, ',');) {
        if (f != "png" && f != "jpg" && f != "webp") usage("unknown format " + f);
        o.formats.push_back(f);
      }
      if (o.formats.empty()) usage("--formats is empty");
    } else {
      usage("unknown argument " + a);
    }
  }
  if (o.out.empty()) usage("--out is required");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  std::atomic<long> next{0}, failed{0};
  auto work = [&] {
    for (long n; (n = next.fetch_add(1)) < opt.count;) {
      // A generator per picture makes its content independent of which thread takes it. Seed 1 and
      // picture 5 give 1000008. The draws below must keep their order, since each one shifts all
      // that follow.
      std::mt19937_64 rng(opt.seed * 1000003 + static_cast<std::uint64_t>(n));
      const Infotext info = make_infotext(rng, opt.width, opt.height);
      const std::string& format = opt.formats[static_cast<std::size_t>(n) % opt.formats.size()];
      const bool alpha =
          format != "jpg" && std::uniform_real_distribution<double>(0, 1)(rng) < opt.alpha_share;
      const long folder = n / opt.per_folder;
      char day[32];
      // Days run from 01 to 28, valid in every month: folder 30 becomes 2026-02-03.
      std::snprintf(day, sizeof day, "2026-%02ld-%02ld", 1 + (folder / 28) % 12, 1 + folder % 28);
      // Folders 4, 9, 14 and so on go to img2img-images, one in five.
      const fs::path dir = opt.out / (folder % 5 == 4 ? "img2img-images" : "txt2img-images") / day;
      char name[64];
      std::snprintf(name, sizeof name, "%05ld-%lu.%s", n % opt.per_folder,
                    static_cast<unsigned long>(rng() % 4294967295u), format.c_str());
      // An exception leaving a thread function would end the whole process, so a failed picture is
      // counted and the worker goes on.
      try {
        fs::create_directories(dir);
        const Pixels px = make_pixels(rng(), opt.width, opt.height, alpha);
        if (format == "png")
          write_png(dir / name, px, info.text);
        else if (format == "jpg")
          write_jpeg(dir / name, px, info.text);
        else
          write_webp(dir / name, px, info.text);
      } catch (const std::exception& e) {
        std::cerr << "tlv_corpus: " << e.what() << "\n";
        ++failed;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < opt.threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (!opt.quiet)
    std::cout << "tlv_corpus: wrote " << (opt.count - failed) << " pictures of " << opt.width << "x"
              << opt.height << " to " << opt.out.string() << "\n";
  return failed ? 1 : 0;
}
