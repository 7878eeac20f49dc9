// TextBuilder: fills the trigram index of a first update on a thread of its own, in a side
// database file, while the scanner's writer stores the pictures; finish() moves the result into
// the index. Used by scanner.cpp only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/database.h"

namespace tlv::server::index {

class TextBuilder {
 public:
  //! Starts the thread on a fresh side file next to the index file `main_file`.
  explicit TextBuilder(std::filesystem::path main_file);
  //! Stops the thread and removes the side file (unless finish() already did).
  ~TextBuilder();
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  //! The text of a picture just written (its `body`).
  void add(std::int64_t id, std::string body);
  //! Waits for the thread, then in one transaction of its own connection replaces the index's
  //! (empty) trigram index by the side one and drops from fts_pending what it already covers.
  //! The caller holds the write lock and has no transaction open on the index.
  void finish();

  //! The side file of an index file; a killed update leaves it behind.
  static std::filesystem::path side_file(const std::filesystem::path& main_file);
  //! Removes what a killed update left of the side file.
  static void discard(const std::filesystem::path& main_file);

 private:
  void run();

  std::filesystem::path main_file_;
  std::filesystem::path side_file_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::pair<std::int64_t, std::string>> queue_;
  bool closing_ = false;
  std::string error_;
  std::jthread thread_;
};

}  // namespace tlv::server::index
