// The inside of ImageIndex, shared by its source files (image_index.cpp, queries.cpp,
// custom_tags.cpp, file_events.cpp): connections, covered folders and the update's state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/database.h"
#include "index/image_index.h"
#include "index/scan_roots.h"
#include "index/scanner.h"

namespace tlv::server::index {

inline constexpr const char* kDatabaseFile = "tolvane.db";
// Idle read connections kept open; the HTTP server's thread pool rarely has more requests on
// the index at once, and an extra connection costs only its open (about 100 us).
inline constexpr std::size_t kPooledReaders = 16;

class IndexFileEvents;

//! Hands the allocator's free memory back to the system; called when no reader is in use.
void return_free_memory();

//! The tags basic_info lists: {"tags", "tag_totals"} (tag_lists.cpp).
nlohmann::json top_tags(Database& db);

struct ImageIndex::State {
  Config config;
  std::filesystem::path db_file;

  // The one writer connection: the scanner's batches, custom tags, file events.
  std::mutex write_mutex;
  std::unique_ptr<Database> writer;

  std::mutex readers_mutex;
  std::vector<std::unique_ptr<Database>> readers;
  std::size_t readers_out = 0;  // connections handed out by reader(), guarded by readers_mutex
  bool closed = false;          // guarded by readers_mutex and run_mutex

  mutable std::mutex roots_mutex;
  std::vector<std::string> roots;

  std::mutex run_mutex;
  std::condition_variable run_done;
  bool running = false;
  bool running_full = false;
  std::uint64_t generation = 0;
  std::exception_ptr last_error;
  ScanCounters counters;
  std::atomic<bool> cancel{false};

  std::unique_ptr<IndexFileEvents> events;

  //! Whether a writer other than the scanner may bring the trigram index up to date now (see
  //! ScanCounters::text_aside); a skipped flush is caught up by the next one.
  bool text_index_writable() const { return !counters.text_aside; }

  //! A pooled read connection, returned to the pool when it goes out of scope.
  class Reader {
   public:
    Reader(State& s, std::unique_ptr<Database> db) : state_(s), db_(std::move(db)) {}
    Reader(Reader&&) = default;
    ~Reader();
    Database* operator->() { return db_.get(); }
    Database& operator*() { return *db_; }

   private:
    State& state_;
    std::unique_ptr<Database> db_;
  };
  Reader reader();

  void refresh_roots();
  ScanRequest scan_request(bool full) const;
  void run_scan(bool full);
  //! True when the path lies under a covered folder.
  bool covered(std::string_view normal) const;
};

//! What file operations call (see ops/file_events.h): the index follows moves, copies and deletes.
class IndexFileEvents : public FileEvents {
 public:
  explicit IndexFileEvents(ImageIndex::State& s) : state_(s) {}
  void moved(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void copied(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void deleted(const std::filesystem::path& path) override;
  void applied(const std::vector<FileChange>& changes) override;

 private:
  ImageIndex::State& state_;
  // The custom tags of pictures sent to the trash, by their path in the trash, so that an undo
  // moving them back gives them their tags again (their rows leave the index meanwhile, or the
  // trash would show up in searches). Guarded by state_.write_mutex; kept while the server runs.
  std::map<std::string, std::vector<std::int64_t>> trashed_tags_;
};

}  // namespace tlv::server::index
