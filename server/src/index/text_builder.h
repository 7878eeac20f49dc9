// TextBuilder: fills the trigram index of a first update beside the scanner's writer, one
// thread and one side database file per shard of that index (see kTextShards); finish() moves
// the result into the index. Used by scanner.cpp only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/database.h"

namespace tlv::server::index {

class TextBuilder {
 public:
  //! Starts the threads on fresh side files next to the index file `main_file`.
  explicit TextBuilder(std::filesystem::path main_file);
  //! Stops the threads and removes the side files (unless finish() already did).
  ~TextBuilder();
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  //! The text of a picture just written (its `body`).
  void add(std::int64_t id, std::string body);
  //! Waits for the threads, then in one transaction of its own connection replaces the index's
  //! (empty) trigram index by the side ones and drops from fts_pending what they already cover.
  //! The caller holds the write lock and has no transaction open on the index.
  void finish();

  //! The side file of shard `k` of an index file; a killed update leaves it behind.
  static std::filesystem::path side_file(const std::filesystem::path& main_file, int k);
  //! Removes what a killed update left of the side files.
  static void discard(const std::filesystem::path& main_file);

 private:
  // One shard's builder: its queue of texts and the thread that indexes them.
  struct Shard {
    std::filesystem::path file;
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::pair<std::int64_t, std::string>> queue;
    std::vector<std::pair<std::int64_t, std::string>> staged;  // the writer's, not yet queued
    bool closing = false;
    bool abandoned = false;  // closing without finishing: the update stopped
    std::string error;
    std::jthread thread;
  };

  static void run(Shard& shard);
  //! Moves the shard's staged texts into its queue, waiting while that is full.
  static void hand_over(Shard& shard);
  void stop();

  std::filesystem::path main_file_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace tlv::server::index
