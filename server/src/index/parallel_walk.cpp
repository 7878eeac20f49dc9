// Walks of the pictures on several read connections (see parallel_walk.h).
#include "index/parallel_walk.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "index/small_cache.h"

namespace tlv::server::index {
namespace {

constexpr int kMaxThreads = 8;

bool newer(const PageKey& a, const PageKey& b) {
  return a.mtime_ns != b.mtime_ns ? a.mtime_ns > b.mtime_ns : a.id > b.id;
}

// The newest `limit` keys found so far by every thread.
class NewestKeys {
 public:
  explicit NewestKeys(std::size_t limit) : limit_(limit) {}

  // True when the list is full and `k` is older than all of it: `k` and every key a walk meets
  // after it cannot enter the page.
  bool too_old(const PageKey& k) const {
    std::int64_t floor = floor_mtime_.load(std::memory_order_acquire);
    if (k.mtime_ns != floor) return k.mtime_ns < floor;
    std::lock_guard lk(mutex_);
    return heap_.size() == limit_ && newer(heap_.front(), k);
  }

  void add(const PageKey& k) {
    std::lock_guard lk(mutex_);
    // Oldest key on top of the heap.
    auto older_first = [](const PageKey& a, const PageKey& b) { return newer(a, b); };
    if (heap_.size() == limit_) {
      if (!newer(k, heap_.front())) return;
      std::pop_heap(heap_.begin(), heap_.end(), older_first);
      heap_.pop_back();
    }
    heap_.push_back(k);
    std::push_heap(heap_.begin(), heap_.end(), older_first);
    if (heap_.size() == limit_)
      floor_mtime_.store(heap_.front().mtime_ns, std::memory_order_release);
  }

  bool full() const {
    std::lock_guard lk(mutex_);
    return heap_.size() == limit_;
  }

  std::vector<PageKey> newest_first() {
    std::lock_guard lk(mutex_);
    std::vector<PageKey> out = heap_;
    std::sort(out.begin(), out.end(), newer);
    return out;
  }

 private:
  std::size_t limit_;
  mutable std::mutex mutex_;
  std::vector<PageKey> heap_;
  // The oldest key's time once the list is full; until then older than any picture.
  std::atomic<std::int64_t> floor_mtime_{std::numeric_limits<std::int64_t>::min()};
};

// Ids in blocks of this many (a few hundred pages of the table) are dealt to the threads of a
// walk in turn: each thread then meets pictures all along the time order, however ids and
// times go together, and each reads whole runs of the table.
constexpr int kBlockBits = 10;

// The ids one thread looks at: those in [first, last] whose block number modulo `of` is `nth`.
struct IdRange {
  std::int64_t first, last;
  int nth = 0, of = 1;

  std::string sql(Query& q) const {
    std::string s = "i.id BETWEEN " + q.next(first) + " AND " + q.next(last);
    if (of > 1) {
      s += " AND abs(i.id >> " + std::to_string(kBlockBits) + ") % " + std::to_string(of) + " = " +
           std::to_string(nth);
    }
    return s;
  }
};

struct WalkEnd {
  std::optional<PageKey> last;  // the last key looked at
  bool done = true;             // false: stopped at the row budget
};

// Walks the pictures of `q` with ids in `range` newest first, after `after`, into `keys`;
// at most `budget` rows when it is positive. Stops when `stop` is set.
WalkEnd walk_range(Database& db, const Query& q, IdRange range, const std::optional<PageKey>& after,
                   const Keep& keep, NewestKeys& keys, std::int64_t budget,
                   const std::atomic<bool>& stop) {
  Query rq = q;
  rq.where.push_back(range.sql(rq));
  if (after) {
    std::string m = rq.next(after->mtime_ns);
    std::string id = rq.next(after->id);
    rq.where.push_back("(i.mtime_ns, i.id) < (" + m + ", " + id + ")");
  }
  // The index by time gives the page order, and its ids let rows of other ranges be passed
  // over without reading them.
  auto st = db.prepare(
      "SELECT i.id, i.mtime_ns, i.name, i.exif FROM image i INDEXED BY "
      "image_by_time" +
      rq.where_sql() + " ORDER BY i.mtime_ns DESC, i.id DESC");
  rq.bind_to(st);
  WalkEnd end;
  while (st.step()) {
    PageKey k{st.int64(1), st.int64(0)};
    if (keys.too_old(k) || stop.load(std::memory_order_relaxed)) return end;
    end.last = k;
    if (keep(st.text(2), st.text(3))) keys.add(k);
    if (budget > 0 && --budget == 0) {
      end.done = false;
      return end;
    }
  }
  return end;
}

constexpr IdRange kEveryId{std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()};

// The ids of every picture in `threads` ranges of about the same width, for a count.
std::vector<IdRange> id_ranges(Database& db, int threads) {
  // Each aggregate alone reads one end of the table; together they would read all of it.
  auto st = db.prepare("SELECT (SELECT min(id) FROM image), (SELECT max(id) FROM image)");
  st.step();
  std::int64_t lo = st.int64(0), hi = st.int64(1);
  std::vector<IdRange> out;
  if (hi < lo) return out;
  std::int64_t width = (hi - lo) / threads + 1;
  for (std::int64_t first = lo; first <= hi; first += width) {
    out.push_back({first, std::min(hi, first + width - 1)});
  }
  return out;
}

// Runs `work(range, db)` for each range on its own thread and read connection (the first on
// the calling thread with `own`); the first failure is rethrown once every thread has ended.
template <typename Work>
void on_threads(ImageIndex::State& s, Database& own, const std::vector<IdRange>& ranges,
                std::atomic<bool>& stop, Work work) {
  std::mutex failed_mutex;
  std::exception_ptr failed;
  auto guarded = [&](IdRange r, Database* db) {
    try {
      if (db) {
        work(r, *db);
      } else {
        auto reader = s.reader();
        work(r, *reader);
      }
    } catch (...) {
      stop = true;
      std::lock_guard lk(failed_mutex);
      if (!failed) failed = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < ranges.size(); ++k) {
      threads.emplace_back([&, k] { guarded(ranges[k], nullptr); });
    }
    if (!ranges.empty()) guarded(ranges[0], &own);
  }
  if (failed) std::rethrow_exception(failed);
}

// Candidates per thread at least: fewer are checked faster than a thread starts.
constexpr std::size_t kCandidatesPerThread = 2048;

// `ids` cut into at most `threads` runs, each as a JSON array.
std::vector<std::string> id_runs(const std::vector<std::int64_t>& ids, int threads) {
  std::size_t n =
      std::clamp<std::size_t>(ids.size() / kCandidatesPerThread, 1,
                              static_cast<std::size_t>(std::clamp(threads, 1, kMaxThreads)));
  std::vector<std::string> out;
  std::size_t per = (ids.size() + n - 1) / n;
  for (std::size_t from = 0; from < ids.size(); from += per) {
    std::string json = "[";
    for (std::size_t k = from; k < std::min(ids.size(), from + per); ++k) {
      if (k > from) json += ",";
      json += std::to_string(ids[k]);
    }
    out.push_back(json + "]");
  }
  return out;
}

// Runs `work(run, db)` for each run of ids on its own thread and read connection (the first on
// the calling thread with `own`); the first failure is rethrown once every thread has ended.
template <typename Work>
void on_runs(ImageIndex::State& s, Database& own, const std::vector<std::string>& runs,
             std::atomic<bool>& stop, Work work) {
  std::vector<IdRange> slots(runs.size(), kEveryId);
  for (std::size_t k = 0; k < runs.size(); ++k) slots[k].nth = static_cast<int>(k);
  on_threads(s, own, slots, stop, [&](IdRange slot, Database& db) {
    work(runs[static_cast<std::size_t>(slot.nth)], db);
  });
}

// The candidates of a run of ids that `q` keeps, after `after`: id, time, name, generation
// text. The run (a JSON array) is the parameter that follows those of `q`.
Query candidate_query(const Query& q, const std::optional<PageKey>& after) {
  Query rq = q;
  rq.from = "json_each(" + rq.next(std::string("[]")) + ") d CROSS JOIN image i ON i.id = d.value";
  if (after) {
    std::string m = rq.next(after->mtime_ns);
    std::string id = rq.next(after->id);
    rq.where.push_back("(i.mtime_ns, i.id) < (" + m + ", " + id + ")");
  }
  return rq;
}

Statement prepare_candidates(Database& db, const Query& rq) {
  return db.prepare("SELECT i.id, i.mtime_ns, i.name, i.exif FROM " + rq.from + rq.where_sql());
}

Statement candidate_rows(Database& db, const Query& q, const std::string& run,
                         const std::optional<PageKey>& after) {
  Query rq = candidate_query(q, after);
  rq.params[q.params.size()] = run;
  auto st = prepare_candidates(db, rq);
  rq.bind_to(st);
  return st;
}

// The JSON array of `ids`.
std::string json_array(const std::vector<std::int64_t>& ids) {
  std::string json = "[";
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k) json += ",";
    json += std::to_string(ids[k]);
  }
  return json + "]";
}

// Calls `row(statement, keep)` for each picture of `q` after `after` among the ids of every
// batch `batches` delivers, on `threads` threads, each with its own read connection and check.
template <typename Row>
void on_fed_rows(ImageIndex::State& s, const Query& q, CandidateBatches& batches,
                 const std::optional<PageKey>& after, int threads, Row row,
                 const KeepMaker& make_keep) {
  std::atomic<bool> stop{false};
  auto db = s.reader();
  int n = std::clamp(threads, 1, kMaxThreads);
  std::vector<IdRange> slots(static_cast<std::size_t>(n), kEveryId);
  on_threads(s, *db, slots, stop, [&](IdRange, Database& conn) {
    // One statement for every batch this thread takes.
    Query rq = candidate_query(q, after);
    SmallCache cache(conn);
    auto st = prepare_candidates(conn, rq);
    Keep keep = make_keep();
    for (;;) {
      std::vector<std::vector<std::int64_t>> taken = batches.pop_batch(1);
      if (taken.empty() || stop.load(std::memory_order_relaxed)) return;
      rq.params[q.params.size()] = json_array(taken.front());
      st.reset();  // which also clears every parameter
      rq.bind_to(st);
      while (st.step()) row(st, keep);
    }
  });
}

}  // namespace

std::vector<PageKey> check_fed_candidates(ImageIndex::State& s, const Query& q,
                                          CandidateBatches& batches,
                                          const std::optional<PageKey>& after,
                                          const KeepMaker& make_keep, std::size_t limit,
                                          int threads) {
  if (limit == 0) return {};
  NewestKeys keys(limit);
  on_fed_rows(
      s, q, batches, after, threads,
      [&](Statement& st, const Keep& keep) {
        PageKey k{st.int64(1), st.int64(0)};
        if (!keys.too_old(k) && keep(st.text(2), st.text(3))) keys.add(k);
      },
      make_keep);
  if (batches.closed()) return {};
  return keys.newest_first();
}

std::optional<std::int64_t> count_fed_candidates(ImageIndex::State& s, const Query& q,
                                                 CandidateBatches& batches,
                                                 const KeepMaker& make_keep, int threads) {
  std::atomic<std::int64_t> total{0};
  on_fed_rows(
      s, q, batches, std::nullopt, threads,
      [&](Statement& st, const Keep& keep) {
        if (keep(st.text(2), st.text(3))) total.fetch_add(1, std::memory_order_relaxed);
      },
      make_keep);
  if (batches.closed()) return std::nullopt;
  return total.load();
}

std::vector<PageKey> check_candidates(ImageIndex::State& s, const Query& q,
                                      const std::vector<std::int64_t>& ids,
                                      const std::optional<PageKey>& after,
                                      const KeepMaker& make_keep, std::size_t limit, int threads) {
  if (limit == 0 || ids.empty()) return {};
  NewestKeys keys(limit);
  std::atomic<bool> stop{false};
  auto db = s.reader();
  on_runs(s, *db, id_runs(ids, threads), stop, [&](const std::string& run, Database& conn) {
    auto st = candidate_rows(conn, q, run, after);
    Keep keep = make_keep();
    while (st.step() && !stop.load(std::memory_order_relaxed)) {
      PageKey k{st.int64(1), st.int64(0)};
      if (!keys.too_old(k) && keep(st.text(2), st.text(3))) keys.add(k);
    }
  });
  return keys.newest_first();
}

std::int64_t count_candidates(ImageIndex::State& s, const Query& q,
                              const std::vector<std::int64_t>& ids, const KeepMaker& make_keep,
                              int threads) {
  if (ids.empty()) return 0;
  std::atomic<std::int64_t> total{0};
  std::atomic<bool> stop{false};
  auto db = s.reader();
  on_runs(s, *db, id_runs(ids, threads), stop, [&](const std::string& run, Database& conn) {
    auto st = candidate_rows(conn, q, run, std::nullopt);
    Keep keep = make_keep();
    std::int64_t n = 0;
    while (st.step() && !stop.load(std::memory_order_relaxed)) n += keep(st.text(2), st.text(3));
    total += n;
  });
  return total;
}

int default_walk_threads() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxThreads);
}

std::vector<PageKey> walk_keys(ImageIndex::State& s, const Query& q,
                               const std::optional<PageKey>& after, const KeepMaker& make_keep,
                               std::size_t limit, int threads) {
  if (limit == 0) return {};
  NewestKeys keys(limit);
  std::atomic<bool> stop{false};
  auto db = s.reader();
  WalkEnd first = walk_range(*db, q, kEveryId, after, make_keep(), keys,
                             threads > 1 ? kFirstWalkRows : 0, stop);
  if (first.done || keys.full()) return keys.newest_first();
  // The rest, after the last picture the first walk looked at, with the blocks of ids dealt
  // to the threads.
  int n = std::clamp(threads, 1, kMaxThreads);
  std::vector<IdRange> shares;
  for (int k = 0; k < n; ++k) shares.push_back({kEveryId.first, kEveryId.last, k, n});
  on_threads(s, *db, shares, stop, [&](IdRange r, Database& conn) {
    walk_range(conn, q, r, first.last, make_keep(), keys, 0, stop);
  });
  return keys.newest_first();
}

std::optional<std::vector<PageKey>> walk_first_rows(ImageIndex::State& s, const Query& q,
                                                    const std::optional<PageKey>& after,
                                                    const KeepMaker& make_keep, std::size_t limit,
                                                    const std::atomic<bool>* interrupt) {
  if (limit == 0) return std::vector<PageKey>{};
  NewestKeys keys(limit);
  std::atomic<bool> stop{false};
  auto db = s.reader();
  WalkEnd first = walk_range(*db, q, kEveryId, after, make_keep(), keys, kFirstWalkRows,
                             interrupt ? *interrupt : stop);
  if (first.done || keys.full()) return keys.newest_first();
  return std::nullopt;
}

std::int64_t walk_count(ImageIndex::State& s, const Query& q, const KeepMaker& make_keep,
                        int threads) {
  auto db = s.reader();
  std::atomic<std::int64_t> total{0};
  std::atomic<bool> stop{false};
  on_threads(s, *db, id_ranges(*db, std::clamp(threads, 1, kMaxThreads)), stop,
             [&](IdRange r, Database& conn) {
               Query rq = q;
               rq.where.push_back(r.sql(rq));
               // Counting needs no order: the table itself, in the order of its ids.
               auto st = conn.prepare("SELECT i.name, i.exif FROM image i" + rq.where_sql());
               rq.bind_to(st);
               Keep keep = make_keep();
               std::int64_t n = 0;
               while (st.step() && !stop.load(std::memory_order_relaxed)) {
                 n += keep(st.text(0), st.text(1)) ? 1 : 0;
               }
               total += n;
             });
  return total;
}

}  // namespace tlv::server::index
