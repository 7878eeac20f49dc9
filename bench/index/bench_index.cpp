// tlv_bench_index: the image index's figures (run.sh prints them beside their references).
//
//   tlv_bench_index update DATA LIB     first and nothing-changed update of LIB, 1 % added,
//                                       basic_info, expired_dirs, a rare and an empty tag query,
//                                       database size, peak resident memory, resident memory
//                                       after a fixed sequence of calls on 64 threads
//   tlv_bench_index first DATA LIB      the first update of LIB alone (for perf stat, callgrind)
//   tlv_bench_index search DATA ROWS    substring search at ROWS synthetic rows, first and last
//                                       pages, against a LIKE scan
//   tlv_bench_index regexp DATA ROWS    regular-expression pages at ROWS synthetic rows; the
//                                       walks of every row on one thread and on several; a
//                                       DATA it filled before with ROWS rows is used again;
//                                       with SHAPE (a key, e.g. regexp_common_rare) that one alone
//   tlv_bench_index tags DATA RESULTS   a two-and, one-not tag query with RESULTS matches: first
//                                       and last page; a rare tag, two tags never together,
//                                       against a walk of every picture
//   tlv_bench_index duplicates DATA ROWS  the duplicates view at ROWS pictures, a tenth of them
//                                       in pairs of copies, against one scan of the table
// Each prints "key value" lines; DATA is a fresh data folder per command (but see regexp).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/allocator.h"
#include "index/database.h"
#include "index/image_index.h"
#include "index/paging.h"
#include "index/parallel_walk.h"
#include "index/schema.h"
#include "index/tag_blocks.h"

namespace fs = std::filesystem;
using tlv::server::index::Database;
using tlv::server::index::ImageIndex;
using tlv::server::index::SearchOptions;
using tlv::server::index::Transaction;
using Clock = std::chrono::steady_clock;

namespace {

// A word found in this many synthetic rows only: the "rare word" of the search figure.
constexpr int kRareRows = 10;
constexpr const char* kRareWord = "zanzibarquill";
// A word carried by this many of the oldest synthetic rows only: every hit sits at the end of
// the newest-first order, the "old hits" figure.
constexpr int kOldHitRows = 3000;
constexpr const char* kOldHitWord = "quetzalvelum";
// Threads of the memory figure: as many as the HTTP server's workers.
constexpr int kMemoryThreads = 64;
// Share of the library copied in for the "1 % added" figure.
constexpr int kAddedPercent = 1;
// Pages of one query timed for a figure; the best of them is printed (timer noise).
constexpr int kRounds = 5;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

long peak_rss_kb() { return status_kb("VmHWM"); }

// CPU time of the calling thread, in ms.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Best of kRounds runs of `f`, in ms.
template <typename F>
double best_ms(F&& f) {
  double best = 1e18;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    f();
    best = std::min(best, ms_since(t));
  }
  return best;
}

std::uintmax_t db_bytes(const fs::path& data) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    auto n = fs::file_size(data / (std::string("tolvane.db") + suffix), ec);
    if (!ec) total += n;
  }
  return total;
}

ImageIndex open_index(const fs::path& data, const std::vector<fs::path>& scanned = {}) {
  ImageIndex::Config c;
  c.data_dir = data;
  c.extra_scanned = scanned;
  return ImageIndex(std::move(c));
}

// ~400 characters of prompt-like text from a fixed vocabulary.
std::string synthetic_prompt(std::mt19937_64& rng) {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    const char* base[] = {"masterpiece", "best quality", "portrait", "landscape",   "lighthouse",
                          "dragon",      "castle",       "forest",   "river",       "mountain",
                          "sunset",      "night",        "neon",     "rain",        "snow",
                          "girl",        "boy",          "cat",      "fox",         "robot",
                          "samurai",     "knight",       "witch",    "ocean",       "waves",
                          "flowers",     "cinematic",    "detailed", "sharp focus", "bokeh",
                          "film grain",  "watercolor"};
    for (const char* b : base) {
      w.emplace_back(b);
      for (int i = 0; i < 15; ++i) w.push_back(std::string(b) + "_" + std::to_string(i));
    }
    return w;
  }();
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::string s;
  while (s.size() < 400) {
    if (!s.empty()) s += ", ";
    s += words[pick(rng)];
  }
  return s + "\nNegative prompt: lowres, bad anatomy\nSteps: 20, Sampler: Euler a, Model: m";
}

// Rows straight into the image table, then the trigram index built as a scan batch builds it.
void fill_synthetic(const fs::path& data, int rows) {
  Database db(data / "tolvane.db");
  Transaction tx(db);
  auto ins = db.prepare(
      "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, exif) "
      "VALUES (?1, 1, ?2, 1000, ?3, ?3, ?4)");
  std::mt19937_64 rng(7);
  for (int i = 0; i < rows; ++i) {
    std::string name = std::to_string(i) + ".png";
    std::string text = synthetic_prompt(rng);
    // Spread evenly in time, so the rare rows sit at every depth of the newest-first order.
    if (i % (rows / kRareRows) == 0) text = std::string(kRareWord) + ", " + text;
    if (i < kOldHitRows) text = std::string(kOldHitWord) + ", " + text;
    ins.bind(1, "/synthetic/" + name).bind(2, name).bind(3, static_cast<std::int64_t>(i) * 1000);
    ins.bind(4, text).run();
  }
  tlv::server::index::flush_text_index(db);
  tx.commit();
}

// The rarest derived tag, and a pair of common tags never carried by the same picture.
struct TagProbe {
  std::int64_t rare = 0;
  std::int64_t rare_count = 0;
  std::int64_t disjoint_a = 0, disjoint_b = 0;
};

TagProbe probe_tags(const fs::path& data) {
  Database db(data / "tolvane.db");
  TagProbe p;
  auto rare = db.prepare(
      "SELECT id, count FROM tag WHERE type <> 'custom' AND count > 0 ORDER BY count, id LIMIT 1");
  if (rare.step()) p.rare = rare.int64(0), p.rare_count = rare.int64(1);
  // Every picture has one sampler: the two most used ones are never together.
  auto samplers =
      db.prepare("SELECT id FROM tag WHERE type = 'Sampler' ORDER BY count DESC, id LIMIT 2");
  if (samplers.step()) p.disjoint_a = samplers.int64(0);
  if (samplers.step()) p.disjoint_b = samplers.int64(0);
  return p;
}

// Copies every hundredth picture of `lib` into a new folder of it; returns that folder.
fs::path add_copies(const fs::path& lib, long pictures) {
  fs::path added = lib / "zz_bench_added";
  fs::remove_all(added);
  fs::create_directories(added);
  long want = pictures * kAddedPercent / 100, n = 0;
  for (const auto& e : fs::recursive_directory_iterator(lib)) {
    if (n >= want) break;
    if (!e.is_regular_file() || e.path().parent_path() == added) continue;
    fs::copy_file(e.path(), added / (std::to_string(n++) + e.path().extension().string()));
  }
  return added;
}

// A fixed sequence of the calls a search view makes, on kMemoryThreads threads at once.
void concurrent_calls(ImageIndex& index, const TagProbe& tags) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < kMemoryThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < 3; ++r) {
        index.basic_info();
        index.search("masterpiece", "", {}, "");
        index.search("lighthouse", "", {}, "");
        index.search("", "castle.*night", {}, "");
        index.match_by_tags({tags.rare}, {}, {}, {}, "");
        index.expired_dirs();
      }
    });
  }
}

// The first update alone, for counting its instructions and system calls (perf stat, callgrind)
// without the figures that follow it in `update`.
int cmd_first(const fs::path& data, const fs::path& lib) {
  ImageIndex index = open_index(data, {lib});
  auto t = Clock::now();
  double cpu = thread_cpu_ms();
  index.update();
  // The update writes on the calling thread: its CPU time is the writer's, whatever else the
  // shared machine runs meanwhile.
  double writer_cpu = thread_cpu_ms() - cpu;
  double first = ms_since(t);
  auto count = index.basic_info()["img_count"].get<long>();
  std::printf(
      "pictures %ld\nfirst_update_ms %.1f\npictures_per_s %.0f\nwriter_cpu_ms %.1f\n"
      "writer_cpu_us_per_picture %.1f\n",
      count, first, count / (first / 1000), writer_cpu, writer_cpu * 1000 / count);
  return 0;
}

// The tag queries of `update` on an index already built (a copy of one at a million pictures,
// say), without the update: opening it brings it to this build's schema first.
int cmd_queries(const fs::path& data) {
  auto t = Clock::now();
  ImageIndex index = open_index(data);
  double open = ms_since(t);
  TagProbe tags = probe_tags(data);
  double rare_tag = best_ms([&] { index.match_by_tags({tags.rare}, {}, {}, {}, ""); });
  double empty_tags = best_ms([&] {
    index.match_by_tags({tags.disjoint_a, tags.disjoint_b}, {}, {}, {}, "");
  });
  std::printf("open_ms %.1f\nrare_tag_count %ld\nrare_tag_ms %.2f\nempty_tags_ms %.2f\n", open,
              static_cast<long>(tags.rare_count), rare_tag, empty_tags);
  return 0;
}

int cmd_update(const fs::path& data, const fs::path& lib) {
  ImageIndex index = open_index(data, {lib});
  auto t = Clock::now();
  index.update();
  double first = ms_since(t);
  auto count = index.basic_info()["img_count"].get<long>();
  t = Clock::now();
  index.update();
  double again = ms_since(t);
  long rss = peak_rss_kb();
  double basic_info = best_ms([&] { index.basic_info(); });
  double expired = best_ms([&] { index.expired_dirs(); });
  double unchanged = best_ms([&] { index.update(); });
  TagProbe tags = probe_tags(data);
  double rare_tag = best_ms([&] { index.match_by_tags({tags.rare}, {}, {}, {}, ""); });
  double empty_tags = best_ms([&] {
    index.match_by_tags({tags.disjoint_a, tags.disjoint_b}, {}, {}, {}, "");
  });

  fs::path added = add_copies(lib, count);
  t = Clock::now();
  index.update();
  double added_ms = ms_since(t);
  fs::remove_all(added);
  index.update();

  long idle_rss = status_kb("VmRSS");
  concurrent_calls(index, tags);
  long calls_rss = status_kb("VmRSS");
  index.close();
  {
    Database db(data / "tolvane.db");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::printf(
      "pictures %ld\nfirst_update_ms %.1f\npictures_per_s %.0f\nunchanged_update_ms %.1f\n"
      "second_update_ms %.1f\nadded_update_ms %.1f\nbasic_info_ms %.2f\n"
      "expired_dirs_ms %.2f\nrare_tag_count %ld\nrare_tag_ms %.2f\nempty_tags_ms %.2f\n"
      "db_bytes %ju\npeak_rss_kb %ld\nidle_rss_kb %ld\ncalls_rss_kb %ld\n",
      count, first, count / (first / 1000), unchanged, again, added_ms, basic_info, expired,
      static_cast<long>(tags.rare_count), rare_tag, empty_tags, db_bytes(data), rss, idle_rss,
      calls_rss);
  return 0;
}

// A cursor after the `n` + 1-th oldest synthetic row (row i has time i x 1000 and id i + 1):
// the page it opens is the last one, holding the matches among the `n` oldest rows.
std::string last_page_cursor(int n) {
  return tlv::server::index::encode_cursor({static_cast<std::int64_t>(n) * 1000, n + 1});
}

// Rows behind a last-page cursor: fewer than a page, so the page it opens is the last.
constexpr int kLastPageRows = 50;

// Best time of the first and of the last page of a search, and the first page's size.
struct Pages {
  double first_ms, last_ms;
  std::size_t found;
};

Pages time_pages(ImageIndex& index, const std::string& substr, const std::string& regexp,
                 const SearchOptions& opts = {}) {
  std::size_t found = 0;
  double first =
      best_ms([&] { found = index.search(substr, regexp, {}, "", opts)["files"].size(); });
  std::string cursor = last_page_cursor(kLastPageRows);
  double last = best_ms([&] { index.search(substr, regexp, {}, cursor, opts); });
  return {first, last, found};
}

void print_pages(const char* key, const Pages& p) {
  std::printf("%s_first_ms %.2f\n%s_last_ms %.2f\n%s_found %zu\n", key, p.first_ms, key, p.last_ms,
              key, p.found);
}

// A LIKE scan of every row for `pattern`, as SQL alone would search, its first page.
double like_scan_ms(const fs::path& data, const std::string& pattern) {
  Database db(data / "tolvane.db");
  return best_ms([&] {
    auto st = db.prepare(
        "SELECT id, path, name FROM image WHERE name LIKE ?1 OR exif LIKE ?1 "
        "ORDER BY mtime_ns DESC, id DESC LIMIT 101");
    st.bind(1, pattern);
    while (st.step()) {
    }
  });
}

int cmd_search(const fs::path& data, int rows) {
  { open_index(data).close(); }
  auto t = Clock::now();
  fill_synthetic(data, rows);
  double fill = ms_since(t);
  ImageIndex index = open_index(data);
  std::printf("rows %d\nfill_ms %.0f\n", rows, fill);
  Pages rare = time_pages(index, kRareWord, "");
  print_pages("rare", rare);
  // Kept under their old names for run.sh's checks.
  std::printf("rare_first_page_ms %.2f\n", rare.first_ms);
  double like = 1e18;
  std::size_t like_found = 0;
  {
    Database db(data / "tolvane.db");
    like = best_ms([&] {
      auto st = db.prepare(
          "SELECT id, path, name FROM image WHERE name LIKE ?1 OR exif LIKE ?1 "
          "ORDER BY mtime_ns DESC, id DESC LIMIT 101");
      st.bind(1, std::string("%") + kRareWord + "%");
      like_found = 0;
      while (st.step()) ++like_found;
    });
  }
  std::printf("rare_like_found %zu\nrare_like_scan_ms %.2f\n", like_found, like);
  Pages common = time_pages(index, "masterpiece", "");
  print_pages("common", common);
  std::printf("common_first_page_ms %.2f\ncommon_like_scan_ms %.2f\n", common.first_ms,
              like_scan_ms(data, "%masterpiece%"));
  Pages old = time_pages(index, kOldHitWord, "");
  print_pages("old_hits", old);
  std::printf("old_hits_ms %.2f\nold_hits_like_ms %.2f\n", old.first_ms,
              like_scan_ms(data, std::string("%") + kOldHitWord + "%"));
  // Outside the everything scope the check is made in C++: a common word in the prompts.
  SearchOptions prompt;
  prompt.scope = tlv::server::index::SearchScope::kPrompt;
  print_pages("prompt_common", time_pages(index, "lighthouse", "", prompt));
  print_pages("absent", time_pages(index, "no such word", ""));
  std::printf("db_bytes %ju\n", db_bytes(data));
  return 0;
}

int cmd_regexp(const fs::path& data, int rows, const std::string& only = "") {
  // A folder filled by an earlier run with as many rows is used again (the fill takes longer
  // than the figures when a search is being tuned); run.sh gives a fresh one each time.
  fs::path filled = data / ("synthetic_rows_" + std::to_string(rows));
  if (!fs::exists(filled)) {
    { open_index(data).close(); }
    fill_synthetic(data, rows);
    std::ofstream{filled};
  }
  ImageIndex index = open_index(data);
  struct Case {
    const char* key;
    const char* pattern;
  };
  // Each shape of expression: what the trigram index can take from it, and how often it matches.
  const Case cases[] = {
      {"regexp_rare", "zanzibar[a-z]+"},              // a rare string
      {"regexp_common", "dragon_1[0-4]"},             // a common string, common matches
      {"regexp_none", "(?i)no such (thing|word)+$"},  // strings no picture holds
      {"regexp_either", "zanzibar|quetzal"},          // one of two rare strings
      {"regexp_common_rare", "knight_7, witch_7"},    // common strings, few matches
      {"regexp_free_common", "_1[0-4],"},             // no string, common matches
  };
  std::printf("rows %d\n", rows);
  if (only.empty()) std::printf("like_scan_ms %.2f\n", like_scan_ms(data, "%zanzibar%"));
  for (const auto& c : cases) {
    if (!only.empty() && only != c.key) continue;
    Pages p = time_pages(index, "", c.pattern);
    print_pages(c.key, p);
    std::printf("%s_first_page_ms %.2f\n", c.key, p.first_ms);
  }
  if (!only.empty()) return 0;
  // No string to look up and few or no matches: every row is read, on one thread and on the
  // default number of threads.
  const Case walks[] = {
      {"walk_none", "_[0-9]{3}\\b"},                         // nothing matches
      {"walk_few", "([a-z]+_1[0-4], ){7}[a-z]+_1[0-4]\\b"},  // one picture in several hundred
  };
  SearchOptions one;
  one.walk_threads = 1;
  for (const auto& c : walks) {
    Pages many = time_pages(index, "", c.pattern);
    Pages single = time_pages(index, "", c.pattern, one);
    print_pages(c.key, many);
    print_pages((std::string(c.key) + "_one_thread").c_str(), single);
    std::printf("%s_total %ld\n", c.key,
                index.search("", c.pattern, {}, "", {}, true)["total"].get<long>());
    std::printf("%s_count_ms %.2f\n%s_one_thread_count_ms %.2f\n", c.key,
                best_ms([&] { index.search("", c.pattern, {}, "", {}, true); }), c.key,
                best_ms([&] { index.search("", c.pattern, {}, "", one, true); }));
  }
  std::printf("walk_threads %d\n", tlv::server::index::default_walk_threads());
  // How the count of every row scales with the threads.
  for (int threads : {1, 2, 4, 8}) {
    SearchOptions opts;
    opts.walk_threads = threads;
    std::printf("walk_few_count_ms_on_%d %.2f\n", threads,
                best_ms([&] { index.search("", walks[1].pattern, {}, "", opts, true); }));
  }
  return 0;
}

int cmd_tags(const fs::path& data, int results) {
  { open_index(data).close(); }
  const int rows = results * 2;  // half the pictures carry the excluded tag
  // Pictures of the rare tag, spread over the whole time order.
  constexpr int kRareTagged = 10;
  std::int64_t a, b, c, even, rare;
  {
    Database db(data / "tolvane.db");
    Transaction tx(db);
    db.exec(
        "INSERT INTO tag(name, type) VALUES ('alpha', 'pos'), ('beta', 'pos'), ('gamma', 'pos'), "
        "('delta', 'pos'), ('epsilon', 'pos')");
    auto id = [&](const char* n) {
      auto st = db.prepare("SELECT id FROM tag WHERE name = ?1");
      st.bind(1, n);
      st.step();
      return st.int64(0);
    };
    a = id("alpha"), b = id("beta"), c = id("gamma"), even = id("delta"), rare = id("epsilon");
    auto img = db.prepare(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns) "
        "VALUES (?1, 1, ?2, 1000, ?3, ?3)");
    auto link = db.prepare("INSERT INTO image_tag(image_id, tag_id) VALUES (?1, ?2)");
    for (int i = 0; i < rows; ++i) {
      std::string name = std::to_string(i) + ".png";
      img.bind(1, "/synthetic/" + name)
          .bind(2, name)
          .bind(3, static_cast<std::int64_t>(i) * 1000)
          .run();
      std::int64_t pic = db.last_insert_id();
      link.bind(1, pic).bind(2, a).run();
      link.bind(1, pic).bind(2, b).run();
      link.bind(1, pic).bind(2, i % 2 ? c : even).run();
      if (i % (rows / kRareTagged) == 0) link.bind(1, pic).bind(2, rare).run();
    }
    // Counts, the index by tag of the rare tags and the tags' bitmaps, as the writer keeps them.
    db.exec("UPDATE tag SET count = (SELECT count(*) FROM image_tag WHERE tag_id = tag.id)");
    db.exec("UPDATE tag SET by_tag = count <= " +
            std::to_string(tlv::server::index::kRareTagLimit));
    db.exec("UPDATE image_tag SET by_tag = 1 WHERE tag_id IN (SELECT id FROM tag WHERE by_tag)");
    tlv::server::index::fill_tag_blocks(db);
    tx.commit();
  }
  ImageIndex index = open_index(data);
  std::vector<double> page_ms;
  std::string cursor;
  std::size_t total = 0;
  for (;;) {
    auto t = Clock::now();
    auto page = index.match_by_tags({a, b}, {}, {c}, {}, cursor);
    page_ms.push_back(ms_since(t));
    total += page["files"].size();
    if (!page["cursor"]["has_next"].get<bool>()) break;
    cursor = page["cursor"]["next_cursor"];
  }
  // Averages of the first and last few pages (one page is below the timer's noise floor).
  auto mean = [&](std::size_t from, std::size_t n) {
    double s = 0;
    for (std::size_t i = from; i < from + n; ++i) s += page_ms[i];
    return s / n;
  };
  std::size_t n = std::min<std::size_t>(10, page_ms.size());
  std::printf("rows %d\nresults %zu\npages %zu\nfirst_pages_ms %.3f\nlast_pages_ms %.3f\n", rows,
              total, page_ms.size(), mean(0, n), mean(page_ms.size() - n, n));
  // A rare tag, and two common tags never together, first and last page; the reference is
  // the walk of every picture newest first that SQL alone makes for the rare tag.
  std::string last = last_page_cursor(kLastPageRows);
  std::size_t rare_found = 0;
  double rare_first =
      best_ms([&] { rare_found = index.match_by_tags({rare}, {}, {}, {}, "")["files"].size(); });
  double rare_last = best_ms([&] { index.match_by_tags({rare}, {}, {}, {}, last); });
  double empty_first = best_ms([&] { index.match_by_tags({c, even}, {}, {}, {}, ""); });
  double empty_last = best_ms([&] { index.match_by_tags({c, even}, {}, {}, {}, last); });
  double common_last = best_ms([&] { index.match_by_tags({a, b}, {}, {c}, {}, last); });
  Database db(data / "tolvane.db");
  double walk = best_ms([&] {
    auto st = db.prepare(
        "SELECT i.id FROM image i WHERE EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = "
        "i.id AND x.tag_id = ?1) ORDER BY i.mtime_ns DESC, i.id DESC LIMIT 101");
    st.bind(1, rare);
    while (st.step()) {
    }
  });
  std::printf(
      "rare_tag_found %zu\nrare_tag_first_ms %.2f\nrare_tag_last_ms %.2f\nempty_tags_first_ms "
      "%.2f\nempty_tags_last_ms %.2f\ncommon_tags_last_ms %.2f\nwalk_ms %.2f\n",
      rare_found, rare_first, rare_last, empty_first, empty_last, common_last, walk);
  return 0;
}

int cmd_duplicates(const fs::path& data, int rows) {
  { open_index(data).close(); }
  {
    Database db(data / "tolvane.db");
    Transaction tx(db);
    auto img = db.prepare(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, fingerprint) "
        "VALUES (?1, 1, ?2, ?3, ?4, ?4, ?5)");
    std::mt19937_64 rng(11);
    for (int i = 0; i < rows; ++i) {
      std::string name = std::to_string(i) + ".png";
      // The first tenth in pairs of the same content, the rest all different.
      std::int64_t content = i < rows / 10 ? i / 2 : i;
      std::int64_t bytes = 100'000 + content % 50'000;
      img.bind(1, "/synthetic/" + name).bind(2, name).bind(3, bytes);
      img.bind(4, static_cast<std::int64_t>(i) * 1000).bind(5, content * 2654435761 + 1).run();
    }
    tx.commit();
  }
  ImageIndex index = open_index(data);
  double ours = 1e18, scan = 1e18;
  std::size_t groups = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    groups = index.duplicates()["groups"].size();
    ours = std::min(ours, ms_since(t));
  }
  Database db(data / "tolvane.db");
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    auto st = db.prepare("SELECT max(bytes), max(fingerprint) FROM image");
    st.step();
    scan = std::min(scan, ms_since(t));
  }
  std::printf("rows %d\ngroups %zu\nduplicates_ms %.2f\nscan_ms %.2f\n", rows, groups, ours, scan);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool one_shape = argc == 5 && std::string(argv[1]) == "regexp";
  if (argc != 4 && !one_shape && !(argc == 3 && std::string(argv[1]) == "queries")) {
    std::cerr << "usage: tlv_bench_index update DATA LIB | first DATA LIB | queries DATA | "
                 "search DATA ROWS | "
                 "regexp DATA ROWS [SHAPE] | "
                 "tags DATA RESULTS | duplicates DATA ROWS\n";
    return 2;
  }
  // As the server sets it up, so the memory figure is the server's.
  tlv::server::limit_allocator_arenas();
  std::string cmd = argv[1];
  fs::path data = argv[2];
  if (cmd == "update") return cmd_update(data, argv[3]);
  if (cmd == "first") return cmd_first(data, argv[3]);
  if (cmd == "queries") return cmd_queries(data);
  if (cmd == "search") return cmd_search(data, std::stoi(argv[3]));
  if (cmd == "regexp") return cmd_regexp(data, std::stoi(argv[3]), one_shape ? argv[4] : "");
  if (cmd == "tags") return cmd_tags(data, std::stoi(argv[3]));
  if (cmd == "duplicates") return cmd_duplicates(data, std::stoi(argv[3]));
  std::cerr << "unknown command " << cmd << "\n";
  return 2;
}
