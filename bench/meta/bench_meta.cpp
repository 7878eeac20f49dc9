// Benchmark of the generation-information readers on the files pillow_ref.py makes: the time
// read_geninfo takes per PNG (tEXt) and per WebP (EXIF UserComment). run.sh compares the
// figures with Pillow's Image.open(p).info on the same files.
//   tlv_bench_meta DIR   prints "png <us per file>" and "webp <us per file>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "meta/geninfo.h"

namespace {

namespace fs = std::filesystem;

// Repetitions of the whole set; the best one counts, as in the Python reference.
constexpr int kRounds = 5;

double microseconds_per_file(const std::vector<fs::path>& paths) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : paths) {
      if (tlv::server::meta::read_geninfo(path).empty()) {
        std::fprintf(stderr, "no generation information read from %s\n", path.c_str());
        std::exit(1);
      }
    }
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best / static_cast<double>(paths.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tlv_bench_meta DIR\n");
    return 2;
  }
  std::vector<fs::path> png, webp;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".png") png.push_back(entry.path());
    if (entry.path().extension() == ".webp") webp.push_back(entry.path());
  }
  if (png.empty() || webp.empty()) {
    std::fprintf(stderr, "no .png and .webp files in %s\n", argv[1]);
    return 1;
  }
  std::sort(png.begin(), png.end());
  std::sort(webp.begin(), webp.end());
  std::printf("png %.2f\n", microseconds_per_file(png));
  std::printf("webp %.2f\n", microseconds_per_file(webp));
  return 0;
}
