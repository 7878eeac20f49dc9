// The scanner: walks the scanned folders, finds what changed since the last update (folders by
// modification time, the files of changed folders by size and time; folder_walk.h), reads new
// and changed pictures on every core and writes them in batched transactions. ImageIndex runs
// one scan at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "index/database.h"
#include "index/folder_walk.h"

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

//! Runs one update. Writes go through `writer` while `write_mutex` is held, one batch at a time,
//! so that requests can write in between. Stops after the current batch when `cancel` is set;
//! the folders not finished then are found changed again by the next update.
void scan(Database& reader, Database& writer, std::mutex& write_mutex, const ScanRequest& req,
          ScanCounters& counters, const std::atomic<bool>& cancel);

}  // namespace tlv::server::index
