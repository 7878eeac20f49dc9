// The scanner: walks the scanned folders, finds what changed since the last update (folders by
// modification time, files by size and modification time), reads new and changed pictures on
// every core and writes them in batched transactions. ImageIndex runs one scan at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "index/database.h"

namespace tlv::server::index {

enum class ScanPhase : int { kIdle = 0, kWalking, kReading, kFinishing };

struct ScanCounters {
  std::atomic<int> phase{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> total{0};
  //! True while a first update builds the trigram index aside (TextBuilder): the index's own
  //! trigram tables are then about to be replaced, so other writers leave them alone and their
  //! changes wait in fts_pending, which the hand-over takes in.
  std::atomic<bool> text_aside{false};
};

//! A folder whose contents may differ from the index: new, or modified since its last scan.
struct ChangedFolder {
  std::string path;
  std::int64_t mtime_ns = 0;
  std::int64_t id = 0;             // 0 when the index has never seen it
  std::vector<std::string> files;  // names of the pictures in it
};

struct WalkResult {
  std::vector<ChangedFolder> changed;
  std::vector<std::int64_t> vanished;  // folder ids gone from disk or no longer covered
  std::vector<std::string> vanished_paths;
  bool expired() const { return !changed.empty() || !vanished.empty(); }
};

struct ScanRequest {
  std::vector<std::string> roots;  // scan_roots()
  std::string exclude;             // the data folder: its thumbnail cache is no library
  bool full = false;               // rebuild: read every picture again
};

//! Compares the folders on disk with the folder table. `db` may be any connection.
WalkResult walk(Database& db, const ScanRequest& req);

//! Runs one update. Writes go through `writer` while `write_mutex` is held, one batch at a time,
//! so that requests can write in between. Stops after the current batch when `cancel` is set;
//! the folders not finished then are found changed again by the next update.
void scan(Database& reader, Database& writer, std::mutex& write_mutex, const ScanRequest& req,
          ScanCounters& counters, const std::atomic<bool>& cancel);

}  // namespace tlv::server::index
