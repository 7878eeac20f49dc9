// The two searches of the index (tag query and substring / regular expression), paged newest
// first by (modification time, id) with keyset cursors (see paging.h), and the tag lists of
// pictures. Called by the /db endpoints through ImageIndex.
#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <tlv/text.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "index/index_state.h"
#include "index/paging.h"
#include "index/parallel_walk.h"
#include "index/picture_store.h"
#include "index/schema.h"
#include "index/search_query.h"
#include "index/search_text.h"
#include "index/small_cache.h"
#include "index/tag_blocks.h"
#include "index/trigram_choice.h"

namespace tlv::server::index {
namespace {

// A substring found in at least this many pictures is searched by walking the pictures in time
// order (a page fills fast); a rarer one through the trigram index, sorting its matches. At a
// million pictures, 3,000 hits that are all old cost 17 ms this way against 1.4 s walked, and
// counting up to this many candidates adds some 15 ms to a common word's first page.
constexpr int kCommonMatches = 10000;
// Longer patterns and search texts are refused: no real search needs them, RE2 compiles in
// their length and a substring search costs its length for every picture it looks at.
constexpr std::size_t kMaxPatternBytes = 1024;
// RE2's memory budget for one expression; a pattern that needs more is refused as too complex.
constexpr std::int64_t kRegexMemory = 8 << 20;
// Pictures per /db/get_image_tags request: the UI asks for the cells near view, a few hundred.
constexpr std::size_t kMaxTagLookups = 10'000;
// The trigram tokenizer needs three characters to find anything.
constexpr std::size_t kTrigram = 3;

void add_folders(Query& q, const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  std::string any;
  for (const auto& f : folders) {
    std::string p = normal_path(f);
    if (!any.empty()) any += " OR ";
    if (p == "/") {
      any += "1";
      continue;
    }
    any += "(i.path > " + q.next(p + "/") + " AND i.path < " + q.next(p + "0") + ")";
  }
  q.where.push_back("(" + any + ")");
}

std::string id_list(Query& q, const std::vector<long long>& ids) {
  std::string s;
  for (long long id : ids) {
    if (!s.empty()) s += ",";
    s += q.next(static_cast<std::int64_t>(id));
  }
  return s;
}

std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Trigrams of a pattern ANDed in a MATCH: more than enough to make the candidates few.
constexpr std::size_t kMaxMatchTrigrams = 16;

// A trigram MATCH expression of `trigrams` ANDed (with detail=none the index knows no
// positions, so there are no phrases).
std::string trigram_match(const std::vector<std::string>& trigrams) {
  std::string out;
  for (const auto& t : trigrams) {
    if (!out.empty()) out += " AND ";
    out += '"';
    for (char c : t) {
      out += c;
      if (c == '"') out += '"';
    }
    out += '"';
  }
  return out;
}

// A trigram MATCH expression that every text holding `s` satisfies: its first
// kMaxMatchTrigrams trigrams.
std::string text_phrase(std::string_view s) {
  std::vector<std::string> trigrams = trigrams_of(s);
  if (trigrams.size() > kMaxMatchTrigrams) trigrams.resize(kMaxMatchTrigrams);
  return trigram_match(trigrams);
}

// Like text_match_sql(), with MATCH of a phrase (text_phrase()) instead of LIKE.
std::string text_phrase_sql(std::string_view phrase_ref) {
  std::string sql;
  for (int k = 0; k < kTextShards; ++k) {
    if (k) sql += " UNION ALL ";
    std::string t = text_shard(k);
    sql += "SELECT rowid FROM " + t + " WHERE " + t + " MATCH ";
    sql += phrase_ref;
    sql += " AND rowid % " + std::to_string(kTextShards) + " = " + std::to_string(k);
  }
  return sql;
}

// Whether `n` pictures of one tag are read through the index by tag and sorted rather than
// all pictures walked newest first. Reading one by tag costs about six times a walked one (a
// random row, then the sort), and a walk reads pictures / n rows per hit, so reading wins while
// 6 n < kPageSize x pictures / n; below kAlwaysByTag it is fast whatever the walk would cost.
bool read_by_tag(std::int64_t n, std::int64_t pictures) {
  constexpr std::int64_t kAlwaysByTag = 1'000;
  constexpr std::int64_t kCostByTag = 6;
  return n <= kRareTagLimit && (n <= kAlwaysByTag || kCostByTag * n * n <= kPageSize * pictures);
}

// Ranges of ids each shard's MATCH is cut into, each read on its own thread: a MATCH of
// common trigrams costs the length of their lists, and a range reads its part of them only.
constexpr int kMatchRanges = 2;
// Candidates a MATCH hands to the threads checking them alongside, at a time: enough that a
// batch costs far more to check than to pass over, few enough that checks start early.
constexpr std::size_t kFedBatch = 256;

// The pictures holding every trigram of `trigrams` (lowercase), `cap` at most in each shard
// of the trigram index, read on a thread and connection per shard and range of ids. A MATCH
// of the trigrams reads the index alone, where a LIKE would check the text of each candidate,
// and takes "_" and "%" as the characters they are. With `feed`, the ids also go there in
// batches as they are found, each id in one batch. Once `cancel` is set the MATCH stops, its
// ids then being only some of them.
std::vector<std::int64_t> match_candidates(ImageIndex::State& s,
                                           const std::vector<std::string>& trigrams,
                                           std::int64_t cap, CandidateBatches* feed,
                                           const std::atomic<bool>* cancel) {
  std::string phrase = trigram_match(trigrams);
  std::int64_t lo = 0, hi = -1;
  {
    auto db = s.reader();
    // Each aggregate alone, so that each reads one end of the table.
    auto st = db->prepare(
        "SELECT coalesce((SELECT min(id) FROM image), 0), coalesce((SELECT max(id) FROM image), "
        "-1)");
    st.step();
    lo = st.int64(0);
    hi = st.int64(1);
  }
  if (hi < lo) return {};
  std::int64_t width = (hi - lo) / kMatchRanges + 1;
  constexpr int kParts = kTextShards * kMatchRanges;
  std::array<std::vector<std::int64_t>, kParts> found;
  std::atomic<std::int64_t> shard_found[kTextShards] = {};
  std::mutex failed_mutex;
  std::exception_ptr failed;
  {
    std::vector<std::jthread> threads;
    for (int part = 0; part < kParts; ++part) {
      threads.emplace_back([&, part] {
        try {
          int k = part % kTextShards;
          std::int64_t first = lo + (part / kTextShards) * width;
          auto db = s.reader();
          SmallCache cache(*db);
          std::string t = text_shard(k);
          auto st = db->prepare("SELECT rowid FROM " + t + " WHERE " + t +
                                " MATCH ?1 AND rowid BETWEEN ?2 AND ?3 AND rowid % " +
                                std::to_string(kTextShards) + " = " + std::to_string(k));
          st.bind(1, phrase).bind(2, first).bind(3, first + width - 1);
          auto& out = found[static_cast<std::size_t>(part)];
          std::size_t fed = 0;
          auto hand_over = [&] {
            if (!feed || fed == out.size()) return;
            feed->push({out.begin() + static_cast<std::ptrdiff_t>(fed), out.end()});
            fed = out.size();
          };
          // The cap holds for the shard, whichever of its ranges reaches it.
          while (shard_found[k] < cap && !(cancel && cancel->load(std::memory_order_relaxed)) &&
                 st.step()) {
            out.push_back(st.int64(0));
            ++shard_found[k];
            if (out.size() - fed == kFedBatch) hand_over();
          }
          hand_over();
        } catch (...) {
          std::lock_guard lk(failed_mutex);
          if (!failed) failed = std::current_exception();
        }
      });
    }
  }
  if (failed) std::rethrow_exception(failed);
  std::vector<std::int64_t> ids;
  for (auto& f : found) ids.insert(ids.end(), f.begin(), f.end());
  return ids;
}

// Texts of pictures, lowercased as the trigram index folds them, on which the rarity of
// trigrams is judged: the first the walk before any look-up reads, else the newest.
constexpr std::size_t kSampleTexts = 512;

std::string sample_text(std::string_view name, std::string_view exif) {
  std::string t = tlv::ascii_lower(name);
  t += '\n';
  t += tlv::ascii_lower(exif);
  return t;
}

std::vector<std::string> text_sample(ImageIndex::State& s) {
  auto db = s.reader();
  auto st = db->prepare(
      "SELECT i.body FROM image i INDEXED BY image_by_time ORDER BY i.mtime_ns DESC, i.id DESC "
      "LIMIT " +
      std::to_string(kSampleTexts));
  std::vector<std::string> out;
  while (st.step()) out.push_back(tlv::ascii_lower(st.text(0)));
  return out;
}

// The pictures holding every trigram of `trigrams`, `cap` at most in each shard: a MATCH of
// the rarest few in `sample` (rarest_trigrams()), and of the first kMaxMatchTrigrams of them
// all when the few propose `cap` or more in all. The first MATCH's ids go to `feed` as well
// (see match_candidates()); `fed` tells whether those are the ids returned.
std::vector<std::int64_t> text_candidates(ImageIndex::State& s,
                                          const std::vector<std::string>& trigrams,
                                          const std::vector<std::string>& sample, std::int64_t cap,
                                          const std::atomic<bool>* cancel,
                                          CandidateBatches* feed = nullptr, bool* fed = nullptr) {
  std::vector<std::string> all = trigrams;
  if (all.size() > kMaxMatchTrigrams) all.resize(kMaxMatchTrigrams);
  std::vector<std::string> few = rarest_trigrams(trigrams, sample, kMaxMatchTrigrams);
  std::vector<std::int64_t> ids = match_candidates(s, few, cap, feed, cancel);
  if (fed) *fed = feed != nullptr;
  if (ids.size() >= static_cast<std::size_t>(cap) && few != all) {
    ids = match_candidates(s, all, cap, nullptr, cancel);
    if (fed) *fed = false;
  }
  return ids;
}

// Strings of a regular expression looked up in the trigram index, at most: RE2 lists one per
// branch of an alternation.
constexpr std::size_t kMaxLookedUpStrings = 16;
// Candidates of a regular expression's strings checked on several threads rather than every
// picture walked. A MATCH of trigrams without their positions proposes many more pictures than
// hold the string, and checking this many costs about what a walk of a twentieth of a million
// pictures does; an expression matching often enough to fill a page sooner never gets here.
constexpr std::int64_t kRegexCandidates = 50'000;

// What the trigram index tells of the pictures a regular expression can match.
struct TextLookup {
  bool none = false;  // no picture holds the strings every match needs
  std::optional<std::vector<std::int64_t>> candidates;  // every match is among these, sorted
  std::vector<std::string> needed;  // strings every match holds (lowercase ASCII)
  bool fed = false;  // the candidates are all the ids handed to the check started alongside
};

// Starts a check of candidates that the look-up hands over while it goes on, given the
// strings every match holds; returns where the candidates go, or nullptr for no such check.
using CheckStarter = std::function<CandidateBatches*(const std::vector<std::string>& needed)>;

// Looks up RE2's prefilter strings (three characters or more, lowercased, that matches are
// made of: "ab(cd|ef)" needs "abcd" or "abef"). The strings a match cannot do without are
// looked up together, one MATCH of their rarest trigrams, and narrow the search to the
// pictures it proposes when those are fewer than kRegexCandidates; else, when the strings of
// every branch together are in fewer than that many, to all of them. A string no picture
// holds takes its branches away. Non-ASCII strings count as everywhere: RE2 and the index
// fold some letters differently.
// With `start_check`, the candidates of the strings a match needs are checked while their
// MATCH still runs. Once `cancel` is set, the look-up ends soon, with no meaningful answer.
TextLookup look_up_text(ImageIndex::State& s, const std::string& pattern, const RE2::Options& opts,
                        std::optional<std::vector<std::string>> sample,
                        const CheckStarter& start_check, const std::atomic<bool>* cancel) {
  re2::FilteredRE2 filter(static_cast<int>(kTrigram));
  int id = 0;
  if (filter.Add(pattern, opts, &id) != RE2::NoError) return {};
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  if (atoms.empty() || atoms.size() > kMaxLookedUpStrings) return {};
  std::vector<int> passing;
  auto passes = [&](const std::function<bool(std::size_t)>& held) {
    std::vector<int> set;
    for (std::size_t a = 0; a < atoms.size(); ++a) {
      if (held(a)) set.push_back(static_cast<int>(a));
    }
    passing.clear();
    filter.AllPotentials(set, &passing);
    return !passing.empty();
  };
  auto searchable = [&](std::size_t a) {
    return is_ascii(atoms[a]) && atoms[a].size() >= kTrigram;
  };
  auto candidates = [&](const std::vector<std::string>& trigrams, std::int64_t cap) {
    if (!sample) sample = text_sample(s);
    return text_candidates(s, trigrams, *sample, cap, cancel);
  };
  // Candidates of each string looked up; a string not looked up (or past the count) may be
  // in every picture.
  std::vector<std::optional<std::vector<std::int64_t>>> found(atoms.size());
  std::vector<bool> past_count(atoms.size(), false);
  auto common = [&](std::size_t a) {
    return !found[a] || found[a]->size() >= static_cast<std::size_t>(kRegexCandidates);
  };
  std::vector<std::string> needed;  // the trigrams of every string a match needs
  std::vector<std::size_t> needed_atoms;
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    if (!searchable(a) || passes([&](std::size_t b) { return b != a; })) continue;
    needed_atoms.push_back(a);
    for (auto& t : trigrams_of(atoms[a])) {
      if (std::find(needed.begin(), needed.end(), t) == needed.end()) needed.push_back(t);
    }
  }
  TextLookup out;
  for (std::size_t a : needed_atoms) out.needed.push_back(atoms[a]);
  std::vector<std::int64_t> ids;
  if (!needed.empty()) {
    if (!sample) sample = text_sample(s);
    CandidateBatches* feed = start_check ? start_check(out.needed) : nullptr;
    bool fed = false;
    ids = text_candidates(s, needed, *sample, kRegexCandidates, cancel, feed, &fed);
    if (ids.empty()) return {.none = true};
    if (ids.size() >= static_cast<std::size_t>(kRegexCandidates)) {
      // Too many: each needed string counts as common below, and is not looked up again.
      for (std::size_t a : needed_atoms) past_count[a] = true;
      ids.clear();
    } else {
      out.fed = fed;
    }
  }
  if (ids.empty()) {
    // No one string is needed, or those needed are common: the others share one count, so
    // this costs no more than one.
    std::int64_t left = kRegexCandidates;
    for (std::size_t a = 0; a < atoms.size(); ++a) {
      if (!searchable(a) || found[a] || past_count[a]) continue;
      found[a] = candidates(trigrams_of(atoms[a]), left);
      left -= static_cast<std::int64_t>(found[a]->size());
      if (left <= 0) return out;
    }
    if (!passes([&](std::size_t a) { return !found[a] || !found[a]->empty(); })) {
      return {.none = true};
    }
    if (passes(common)) return out;
    for (std::size_t a = 0; a < atoms.size(); ++a) {
      if (!common(a)) ids.insert(ids.end(), found[a]->begin(), found[a]->end());
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  out.candidates = std::move(ids);
  return out;
}

// No push of a MATCH ever waits for the check alongside: the queue holds the batches of every
// shard's whole cap, with a short batch at the end of each range.
constexpr std::size_t kFedBatches = kTextShards * (kRegexCandidates / kFedBatch + kMatchRanges + 1);

// The check of a look-up's candidates on threads of its own, while the look-up still finds
// them: a first page of candidates then costs about the longer of the two instead of both.
class CheckAlongside {
 public:
  //! A page's check, or with `count_only` a count.
  CheckAlongside(ImageIndex::State& s, const Query& q, const std::optional<PageKey>& after,
                 KeepMaker keep, int threads, bool count_only)
      : batches_(kFedBatches) {
    batches_.set_producers(1);
    thread_ = std::jthread([this, &s, q, after, keep = std::move(keep), threads, count_only] {
      try {
        if (count_only) {
          total_ = count_fed_candidates(s, q, batches_, keep, threads);
        } else {
          keys_ = check_fed_candidates(s, q, batches_, after, keep, kPageSize + 1, threads);
        }
      } catch (...) {
        failed_ = std::current_exception();
      }
    });
  }
  CheckAlongside(const CheckAlongside&) = delete;
  CheckAlongside& operator=(const CheckAlongside&) = delete;
  ~CheckAlongside() {
    if (thread_.joinable()) abandon();
  }

  CandidateBatches& batches() { return batches_; }

  //! Waits for the check once every candidate has been handed over.
  void finish() {
    batches_.producer_done();
    thread_.join();
    if (failed_) std::rethrow_exception(failed_);
  }
  //! What a finished check found: the keys of a page, or the count.
  std::vector<PageKey>& keys() { return keys_; }
  std::int64_t total() const { return total_.value_or(0); }

  //! The look-up did not end in the candidates handed over: the check stops, its keys unused.
  void abandon() {
    batches_.close();
    thread_.join();
  }

 private:
  CandidateBatches batches_;
  std::vector<PageKey> keys_;
  std::optional<std::int64_t> total_;
  std::exception_ptr failed_;
  std::jthread thread_;  // last: it ends before the members it uses
};

// A regular expression's check of a picture's name and text (in `scope`); texts lacking a
// string of `needed` (lowercase ASCII, held by every match) are passed over without it.
KeepMaker regex_keep(const std::string& regexp, const RE2::Options& opts, SearchScope scope,
                     std::vector<std::string> needed) {
  return [regexp, opts, scope, needed = std::move(needed)] {
    auto re = std::make_shared<RE2>(regexp, opts);
    return [re, scope, needed, scratch = std::string()](std::string_view name,
                                                        std::string_view exif) mutable {
      auto matches = [&](std::string_view t) {
        return (needed.empty() || may_hold_all(t, needed, scratch)) && RE2::PartialMatch(t, *re);
      };
      if (scope != SearchScope::kEverything) return matches(scoped_text({}, exif, scope));
      return matches(name) || matches(exif);
    };
  };
}

std::string json_ids(const std::vector<std::int64_t>& ids) {
  std::string s = "[";
  for (std::int64_t id : ids) {
    if (s.size() > 1) s += ",";
    s += std::to_string(id);
  }
  return s + "]";
}

nlohmann::json empty_page(bool count_only) {
  if (count_only) return {{"total", 0}};
  return {{"files", nlohmann::json::array()},
          {"cursor", {{"has_next", false}, {"next_cursor", ""}, {"next", ""}}}};
}

}  // namespace

// How many pictures `q` matches in all, `keep` (may be empty) applied to each.
static nlohmann::json count_all(Database& db, const Query& q, const Keep& keep) {
  std::string sql = keep ? "SELECT i.name, i.exif" : "SELECT count(*)";
  auto st = db.prepare(sql + " FROM " + q.from + q.where_sql());
  q.bind_to(st);
  std::int64_t total = 0;
  if (!keep) {
    st.step();
    total = st.int64(0);
  } else {
    while (st.step()) total += keep(st.text(0), st.text(1)) ? 1 : 0;
  }
  return {{"total", total}};
}

// The page JSON of `rows` (id, path, name, bytes, mtime_ns, btime_ns), newest first, at most
// kPageSize + 1 of them: one more than a page means another page follows.
static nlohmann::json page_of(ImageIndex::State& s, Statement& rows,
                              const std::function<bool()>& kept) {
  nlohmann::json files = nlohmann::json::array();
  bool has_next = false;
  PageKey last{};
  while (rows.step()) {
    if (!kept()) continue;
    if (static_cast<int>(files.size()) == kPageSize) {
      has_next = true;
      break;
    }
    std::string_view path = rows.text(1);
    last = {rows.int64(4), rows.int64(0)};
    files.push_back(file_entry(path, rows.text(2), rows.int64(3), rows.int64(4), rows.int64(5),
                               s.covered(path)));
  }
  std::string next = has_next ? encode_cursor(last) : "";
  return {{"files", std::move(files)},
          {"cursor", {{"has_next", has_next}, {"next_cursor", next}, {"next", next}}}};
}

// The page of the pictures of `keys` (newest first, a page and one more at most).
static nlohmann::json keyed_page(ImageIndex::State& s, Database& db,
                                 const std::vector<PageKey>& keys) {
  std::vector<std::int64_t> ids;
  for (const auto& k : keys) ids.push_back(k.id);
  auto rows = db.prepare(
      "SELECT i.id, i.path, i.name, i.bytes, i.mtime_ns, i.btime_ns FROM json_each(?1) d "
      "CROSS JOIN image i ON i.id = d.value ORDER BY i.mtime_ns DESC, i.id DESC");
  rows.bind(1, json_ids(ids));
  return page_of(s, rows, [] { return true; });
}

// Runs one page of `q`; a check from `make_keep` (may be empty) filters rows by name and
// generation text. When it must look at every picture, the walk runs on `walk_threads`
// threads (0: the default).
static nlohmann::json run_page(ImageIndex::State& s, Database& db, Query q,
                               const std::optional<PageKey>& after, const KeepMaker& make_keep,
                               bool count_only = false, int walk_threads = 0) {
  bool walked = make_keep && q.from == kAllPictures;
  int threads = walk_threads > 0 ? walk_threads : default_walk_threads();
  if (walked && count_only) return {{"total", walk_count(s, q, make_keep, threads)}};
  if (walked) return keyed_page(s, db, walk_keys(s, q, after, make_keep, kPageSize + 1, threads));
  Keep keep = make_keep ? make_keep() : Keep{};
  if (count_only) return count_all(db, q, keep);
  if (after) {
    std::string m = q.next(after->mtime_ns);
    std::string id = q.next(after->id);
    q.where.push_back("(i.mtime_ns, i.id) < (" + m + ", " + id + ")");
  }
  std::string sql = "SELECT i.id, i.path, i.name, i.bytes, i.mtime_ns, i.btime_ns";
  if (keep) sql += ", i.exif";
  sql += " FROM " + q.from + q.where_sql() + " ORDER BY i.mtime_ns DESC, i.id DESC";
  if (!keep) sql += " LIMIT " + std::to_string(kPageSize + 1);
  auto st = db.prepare(sql);
  q.bind_to(st);
  return page_of(s, st, [&] { return !keep || keep(st.text(2), st.text(6)); });
}

// What a look-up of a regular expression's strings and the check alongside of its candidates
// found: the answer itself when the check settled it, else what the trigram index told.
struct LookedUp {
  TextLookup text;
  std::optional<std::vector<PageKey>> keys;  // the page's, newest first
  std::optional<std::int64_t> total;         // the count's
};

// Pictures the first walk has looked at when it judges whether it can fill the page alone:
// when it has found too few matches by then to fill it within its rows, the look-up starts
// beside it, on other threads, and whichever ends first gives the answer.
constexpr std::size_t kLookupStartRows = kSampleTexts;

// A page (or the count) of the pictures of `q` whose name or text in `options.scope` a
// regular expression matches.
static nlohmann::json regex_page(ImageIndex::State& s, Query q, const std::optional<PageKey>& after,
                                 const std::string& regexp, const RE2::Options& opts,
                                 const SearchOptions& options, bool count_only) {
  SearchScope scope = options.scope;
  int threads = options.walk_threads > 0 ? options.walk_threads : default_walk_threads();
  auto db = s.reader();
  // The strings' candidates, when the trigram index proposes few, checked while the MATCH
  // still finds them.
  auto look_up = [&](std::optional<std::vector<std::string>> sample,
                     const std::atomic<bool>* cancel) {
    std::unique_ptr<CheckAlongside> alongside;
    CheckStarter start_check = [&](const std::vector<std::string>& needed) {
      alongside = std::make_unique<CheckAlongside>(
          s, q, after, regex_keep(regexp, opts, scope, needed), threads, count_only);
      return &alongside->batches();
    };
    LookedUp found;
    found.text = look_up_text(s, regexp, opts, std::move(sample), start_check, cancel);
    bool cancelled = cancel && cancel->load();
    if (alongside && found.text.fed && !cancelled) {
      alongside->finish();
      if (count_only) {
        found.total = alongside->total();
      } else {
        found.keys = std::move(alongside->keys());
      }
    } else if (alongside) {
      alongside->abandon();
    }
    return found;
  };
  std::optional<LookedUp> found;
  if (!count_only && q.from == kAllPictures) {
    // A common match fills its page within the first pictures, before any look-up; the texts
    // it reads first are the sample the look-up judges trigrams on. A rarer one starts the
    // look-up beside the walk, which then stops at the look-up's end.
    std::vector<std::string> sample;
    std::atomic<bool> looked_up{false}, cancel{false};
    std::exception_ptr failed;
    std::jthread beside;
    struct CancelAtExit {
      std::atomic<bool>& cancel;
      ~CancelAtExit() { cancel = true; }
    } cancel_at_exit{cancel};  // before `beside` joins, on every way out
    auto start_beside = [&] {
      beside = std::jthread([&, sample_copy = sample] {
        try {
          found = look_up(sample_copy, &cancel);
        } catch (...) {
          failed = std::current_exception();
        }
        looked_up = true;
      });
    };
    KeepMaker base = regex_keep(regexp, opts, scope, {});
    // The first walk runs on this thread alone, so its checks may share the sample.
    KeepMaker sampled = [&] {
      return [&, k = base(), rows = std::size_t{0}, kept = std::size_t{0}](
                 std::string_view name, std::string_view exif) mutable {
        if (sample.size() < kSampleTexts) sample.push_back(sample_text(name, exif));
        bool match = k(name, exif);
        kept += match;
        if (++rows == kLookupStartRows && !beside.joinable() &&
            kept * static_cast<std::size_t>(kFirstWalkRows) < (kPageSize + 1) * rows) {
          start_beside();
        }
        return match;
      };
    };
    auto keys = walk_first_rows(s, q, after, sampled, kPageSize + 1, &looked_up);
    if (beside.joinable()) {
      if (keys && !looked_up) return keyed_page(s, *db, *keys);  // cancelled at the exit
      beside.join();
      if (failed) std::rethrow_exception(failed);
    } else if (keys) {
      return keyed_page(s, *db, *keys);
    } else {
      found = look_up(sample.empty() ? std::nullopt : std::optional(sample), nullptr);
    }
  } else {
    found = look_up(std::nullopt, nullptr);
  }
  if (found->keys) return keyed_page(s, *db, *found->keys);
  if (found->total) return {{"total", *found->total}};
  const TextLookup& text = found->text;
  if (text.none) return empty_page(count_only);
  KeepMaker keep = regex_keep(regexp, opts, scope, text.needed);
  if (text.candidates) {
    if (count_only) return {{"total", count_candidates(s, q, *text.candidates, keep, threads)}};
    return keyed_page(
        s, *db, check_candidates(s, q, *text.candidates, after, keep, kPageSize + 1, threads));
  }
  return run_page(s, *db, std::move(q), after, keep, count_only, options.walk_threads);
}

nlohmann::json ImageIndex::match_by_tags(const std::vector<long long>& and_tags,
                                         const std::vector<long long>& or_tags,
                                         const std::vector<long long>& not_tags,
                                         const std::vector<std::string>& folder_paths,
                                         const std::string& cursor, bool count_only) {
  auto after = decode_cursor(cursor);
  auto db = state_->reader();
  auto facts = db->prepare("SELECT count, by_tag, type = 'custom' FROM tag WHERE id = ?1");
  struct TagFacts {
    std::int64_t count = 0;
    bool by_tag = false, custom = false;
  };
  auto facts_of = [&](long long id) {
    facts.bind(1, static_cast<std::int64_t>(id));
    TagFacts f;
    if (facts.step()) f = {facts.int64(0), facts.int64(1) != 0, facts.int64(2) != 0};
    facts.reset();
    return f;
  };
  // The rarest exact tag whose pictures an index lists: by tag for the rare ones, the custom
  // links' own index for custom tags.
  std::optional<long long> driver;
  TagFacts driver_facts;
  for (long long id : and_tags) {
    TagFacts f = facts_of(id);
    // An exact tag that no picture carries: nothing to look for.
    if (f.count == 0) return empty_page(count_only);
    if ((f.by_tag || f.custom) && (!driver || f.count < driver_facts.count)) {
      driver = id;
      driver_facts = f;
    }
  }
  std::int64_t any_count = 0;  // pictures carrying one of or_tags, at most
  bool any_by_tag = true;
  for (long long id : or_tags) {
    TagFacts f = facts_of(id);
    any_count += f.count;
    any_by_tag = any_by_tag && (f.by_tag || f.count == 0);
  }
  if (!or_tags.empty() && any_count == 0) return empty_page(count_only);

  Query q;
  // Few pictures to start from: read them through the index and sort them, instead of walking
  // every picture newest first until a page is full. Conditions on d.image_id are checked
  // before the picture's row is read.
  std::string subject = "i.id";
  std::int64_t pictures = 0;  // about: the highest id
  {
    auto top = db->prepare("SELECT coalesce(max(id), 0) FROM image");
    top.step();
    pictures = top.int64(0);
  }
  bool by_and = driver && (!driver_facts.by_tag || read_by_tag(driver_facts.count, pictures));
  bool by_or = !by_and && !or_tags.empty() && any_by_tag && read_by_tag(any_count, pictures);
  // Common tags only: their bitmaps ANDed propose the pictures that may carry them all. When
  // those are few they are checked and sorted; when many, a walk fills a page soon.
  std::optional<std::vector<std::int64_t>> candidates;
  if (!by_and && !by_or && and_tags.size() > 1) {
    candidates = tag_block_candidates(*db, and_tags, static_cast<std::size_t>(kRareTagLimit));
    if (candidates && candidates->empty()) return empty_page(count_only);
  }
  if (candidates) {
    q.from =
        "json_each(" + q.next(json_ids(*candidates)) + ") d CROSS JOIN image i ON i.id = d.value";
    subject = "d.value";
  } else if (by_and) {
    q.from = "image_tag d CROSS JOIN image i ON i.id = d.image_id";
    q.where.push_back(std::string(driver_facts.by_tag ? "d.by_tag" : "d.custom") +
                      " AND d.tag_id = " + q.next(static_cast<std::int64_t>(*driver)));
    subject = "d.image_id";
  } else if (by_or) {
    q.from = "(SELECT DISTINCT image_id FROM image_tag WHERE by_tag AND tag_id IN (" +
             id_list(q, or_tags) + ")) d CROSS JOIN image i ON i.id = d.image_id";
    subject = "d.image_id";
  }
  for (long long id : and_tags) {
    if (by_and && id == *driver) continue;
    q.where.push_back("EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = " + subject +
                      " AND x.tag_id = " + q.next(static_cast<std::int64_t>(id)) + ")");
  }
  if (!or_tags.empty() && !by_or) {
    q.where.push_back("EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = " + subject +
                      " AND x.tag_id IN (" + id_list(q, or_tags) + "))");
  }
  if (!not_tags.empty()) {
    q.where.push_back("NOT EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = " + subject +
                      " AND x.tag_id IN (" + id_list(q, not_tags) + "))");
  }
  add_folders(q, folder_paths);
  return run_page(*state_, *db, std::move(q), after, {}, count_only);
}

nlohmann::json ImageIndex::search(const std::string& raw_substr, const std::string& regexp,
                                  const std::vector<std::string>& folder_paths,
                                  const std::string& cursor, const SearchOptions& options,
                                  bool count_only) {
  if (raw_substr.size() > kMaxPatternBytes) {
    throw bad_request("The search text is longer than " + std::to_string(kMaxPatternBytes) +
                      " bytes.");
  }
  auto after = decode_cursor(cursor);
  Query q;
  add_folders(q, folder_paths);
  SearchScope scope = options.scope;
  if (!regexp.empty()) {
    if (regexp.size() > kMaxPatternBytes) {
      throw bad_request("The regular expression is longer than " +
                        std::to_string(kMaxPatternBytes) + " bytes.");
    }
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_max_mem(kRegexMemory);
    opts.set_case_sensitive(options.case_sensitive);
    {
      RE2 re(regexp, opts);
      if (!re.ok()) throw bad_request("Invalid regular expression: " + re.error());
    }
    return regex_page(*state_, std::move(q), after, regexp, opts, options, count_only);
  }
  auto db = state_->reader();
  // Spaces around what was typed are not meant: "red fox " is "red fox".
  std::string substr(trim_spaces(raw_substr));
  if (substr.empty()) return run_page(*state_, *db, std::move(q), after, {}, count_only);
  bool fold = !options.case_sensitive;
  // LIKE ignores the case of ASCII letters only; other letters are found through the trigram
  // index's own (Unicode) case folding, as a phrase.
  bool by_phrase = fold && !is_ascii(substr);
  if (utf8_length(substr) >= kTrigram) {
    // '%' and '_' typed by the user act as wildcards in LIKE and so only widen what the trigram
    // index proposes; the exact check below keeps real substrings only.
    std::string pattern = by_phrase ? text_phrase(substr) : "%" + substr + "%";
    auto candidates = [&](std::string_view ref) {
      return by_phrase ? text_phrase_sql(ref) : text_match_sql(ref);
    };
    auto probe = db->prepare("SELECT count(*) FROM (" + candidates("?1") + " LIMIT ?2)");
    probe.bind(1, pattern).bind(2, static_cast<std::int64_t>(kCommonMatches));
    probe.step();
    if (probe.int64(0) < kCommonMatches) {
      q.from = "(" + candidates(q.next(pattern)) + ") f CROSS JOIN image i ON i.id = f.rowid";
    }
  }
  if (scope == SearchScope::kEverything && !by_phrase) {
    // The common case stays in SQL, where a page stops at its LIMIT.
    if (fold) {
      q.where.push_back("instr(lower(i.body), " + q.next(tlv::ascii_lower(substr)) + ") > 0");
    } else {
      q.where.push_back("instr(i.body, " + q.next(substr) + ") > 0");
    }
    return run_page(*state_, *db, std::move(q), after, {}, count_only);
  }
  std::string needle = fold ? fold_case(substr) : substr;
  auto holds = [needle, fold](std::string_view text) {
    if (!fold) return text.find(needle) != std::string_view::npos;
    return fold_case(text).find(needle) != std::string::npos;
  };
  Keep keep = [holds, scope](std::string_view name, std::string_view exif) {
    if (scope != SearchScope::kEverything) return holds(scoped_text({}, exif, scope));
    return holds(name) || holds(exif);
  };
  return run_page(
      *state_, *db, std::move(q), after, [keep] { return keep; }, count_only, options.walk_threads);
}

nlohmann::json ImageIndex::image_tags(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxTagLookups) {
    throw bad_request("Ask for the tags of at most " + std::to_string(kMaxTagLookups) +
                      " pictures at once.");
  }
  auto db = state_->reader();
  auto st = db->prepare(
      "SELECT t.id, t.name, t.type, t.count FROM image i JOIN image_tag it ON it.image_id = i.id "
      "JOIN tag t ON t.id = it.tag_id WHERE i.path = ?1 ORDER BY t.type = 'custom' DESC, t.id");
  nlohmann::json out = nlohmann::json::object();
  for (const auto& p : paths) {
    st.bind(1, normal_path(p));
    nlohmann::json list = nlohmann::json::array();
    while (st.step()) {
      list.push_back({{"id", st.int64(0)},
                      {"name", st.text(1)},
                      {"type", st.text(2)},
                      {"count", st.int64(3)}});
    }
    st.reset();
    if (!list.empty()) out[p] = std::move(list);
  }
  return out;
}

}  // namespace tlv::server::index
