// SmallCache: a page cache of a few pages on a read connection while it reads pages once each
// (a search's candidates, a MATCH's lists), its own size back after. Such a read gains nothing
// from a larger cache, and a larger one is memory that the threads of a search allocate at once,
// contending in the kernel as their heaps grow, and free again when the connection returns to
// the pool.
#pragma once

#include <cstdint>
#include <string>

#include "index/database.h"

namespace tlv::server::index {

class SmallCache {
 public:
  explicit SmallCache(Database& db) : db_(db) {
    auto st = db.prepare("PRAGMA cache_size");
    if (st.step()) size_ = st.int64(0);
    db.exec("PRAGMA cache_size=" + std::to_string(kPages));
  }
  SmallCache(const SmallCache&) = delete;
  SmallCache& operator=(const SmallCache&) = delete;
  ~SmallCache() {
    try {
      db_.exec("PRAGMA cache_size=" + std::to_string(size_));
    } catch (...) {  // the connection keeps the small cache: its next reads are only slower
    }
  }

 private:
  // The upper pages of a table's tree that the seeks of one pass share, and a few more.
  static constexpr int kPages = 64;
  Database& db_;
  std::int64_t size_ = 0;
};

}  // namespace tlv::server::index
