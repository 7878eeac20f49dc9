// /files on a folder of 10,000 files (or FILES) through a real tlv_api_server (in-process, real
// HTTP on 127.0.0.1 port 0) against a bare readdir + stat loop over the same folder, in the same
// run: uncompressed, and as a browser asks (compressed), with the time to its first bytes.
// Prints the medians and their ratios; exits 1 when /files of 10,000 takes 100 ms or more.
//   tlv_bench_server_files [FOLDER [FILES]]   (default: a temporary folder, removed afterwards)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/api_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 10'000;     // the folder size the listing must handle well
constexpr int kRounds = 30;        // medians over this many listings of each kind (10,000 files)
constexpr double kTargetMs = 100;  // "a folder of 10,000 files lists in well under 100 ms"

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

//! The reference: what any listing must do at least, one readdir and one stat per entry.
std::size_t readdir_stat(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  std::size_t bytes = 0;
  while (const dirent* d = readdir(dir)) {
    struct stat st {};
    if (fstatat(dirfd(dir), d->d_name, &st, 0) == 0) bytes += static_cast<std::size_t>(st.st_size);
  }
  closedir(dir);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_folder = argc < 2 || std::string(argv[1]).empty();
  const fs::path work =
      own_folder ? fs::temp_directory_path() / ("tlv-bench-files-" + std::to_string(getpid()))
                 : fs::path(argv[1]);
  const int files = argc > 2 ? std::stoi(argv[2]) : kFiles;
  const int rounds = std::max(3, kRounds * kFiles / files);
  const fs::path folder = work / ("pictures" + std::to_string(files));
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%05d-1234567890-seed%d.png", i, i * 7);
    if (!fs::exists(folder / name)) std::ofstream(folder / name) << "not really a picture " << i;
  }

  tlv::server::ServerOptions options;
  options.port = 0;
  options.data_dir = work / "data";
  options.log_requests = false;
  tlv::server::ApiServer server(options);
  const int port = server.bind();
  std::thread serving([&] { server.serve(); });

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  const std::string url = "/tolvane/files?folder_path=" + url_encode(folder.string());
  // What the folder pane asks: its sort order, so the first piece is its first screen.
  const std::string pane_url = url + "&sort=created-time-desc";
  std::size_t body_bytes = 0, browser_bytes = 0;
  std::vector<double> api_ms, browser_ms, first_bytes_ms, pane_ms, pane_first_ms, ref_ms;
  // What a browser sends: the answer must not wait for a compressor.
  const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  client.set_decompress(false);
  auto first = client.Get(url);  // warms the page cache and the connection
  if (!first || first->status != 200) {
    std::fprintf(stderr, "server_files bench: /files failed\n");
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto res = client.Get(url);
    api_ms.push_back(ms_since(start));
    body_bytes = res ? res->body.size() : 0;

    start = Clock::now();
    double first_ms = -1;
    browser_bytes = 0;
    const bool browser_ok =
        static_cast<bool>(client.Get(url, browser, [&](const char*, std::size_t n) {
          if (first_ms < 0) first_ms = ms_since(start);
          browser_bytes += n;
          return true;
        }));
    browser_ms.push_back(ms_since(start));
    first_bytes_ms.push_back(first_ms);
    if (!browser_ok) browser_ms.back() = 1e9;

    start = Clock::now();
    first_ms = -1;
    const bool pane_ok =
        static_cast<bool>(client.Get(pane_url, browser, [&](const char*, std::size_t) {
          if (first_ms < 0) first_ms = ms_since(start);
          return true;
        }));
    pane_ms.push_back(pane_ok ? ms_since(start) : 1e9);
    pane_first_ms.push_back(first_ms);

    start = Clock::now();
    volatile std::size_t sink = readdir_stat(folder.string());
    (void)sink;
    ref_ms.push_back(ms_since(start));
  }
  server.stop();
  serving.join();
  if (own_folder) fs::remove_all(work);

  const double api = median(api_ms), ref = median(ref_ms), as_browser = median(browser_ms);
  std::printf("/files on %d files (HTTP, %zu KB of JSON)   %7.2f ms   (median of %d)\n", files,
              body_bytes / 1024, api, rounds);
  std::printf("the same as a browser asks (gzip, br: %zu KB) %7.2f ms, first bytes after %.2f ms\n",
              browser_bytes / 1024, as_browser, median(first_bytes_ms));
  std::printf("sorted as the pane asks (sort=, br)        %7.2f ms, first bytes after %.2f ms\n",
              median(pane_ms), median(pane_first_ms));
  std::printf("bare readdir + stat loop, same folder      %7.2f ms\n", ref);
  std::printf(
      "ratio /files : readdir+stat                %7.1fx, as a browser asks %.1fx, sorted %.1fx\n",
      api / ref, as_browser / ref, median(pane_ms) / ref);
  if (files != kFiles) return 0;
  std::printf("target: /files of %d files < %.0f ms\n", kFiles, kTargetMs);
  return api < kTargetMs && as_browser < kTargetMs ? 0 : 1;
}
