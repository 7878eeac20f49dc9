// The disk cache of finished thumbnails in <data_dir>/thumbnails: one file per thumbnail, named
// by a hash of its key, bounded by total bytes with least-recently-used eviction, with the most
// recently used ones also kept in memory (a grid scrolling back asks for them again). Thread-safe;
// used by ThumbnailService. Entries found on disk at start count in the order of their file
// times (a hit refreshes the time now and then), so recency survives a restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tlv::server::media {

struct CachedThumbnail {
  std::shared_ptr<const std::string> bytes;
  std::string mime;
};

class ThumbnailCache {
 public:
  //! Creates the folder when missing and indexes the entries already in it (evicting down to
  //! the bound). Throws std::filesystem::filesystem_error when the folder cannot be made.
  ThumbnailCache(std::filesystem::path dir, std::uint64_t max_bytes,
                 std::uint64_t memory_bytes = kDefaultMemoryBytes);

  // Thumbnails kept in memory as well: 32 MiB is some 600 grid thumbnails of 512 px, a few
  // screens back and forth, at a tenth of the server's memory budget.
  static constexpr std::uint64_t kDefaultMemoryBytes = 32ull << 20;

  //! The entry for key, or nothing (also when its file vanished or belongs to another key).
  std::optional<CachedThumbnail> get(const std::string& key);

  //! Stores an entry (written unnamed and linked in, or to a temporary file and renamed, so
  //! readers never see half a file),
  //! then evicts least-recently-used entries until the total fits the bound. A write failure
  //! (disk full) only leaves the entry uncached.
  void put(const std::string& key, const std::string& mime, const std::string& bytes);

  std::uint64_t total_bytes() const;
  std::size_t size() const;

  //! The stable name part of a key: 16 hex digits (also the thumbnail's ETag).
  static std::string digest(const std::string& key);

 private:
  struct Entry {
    std::uint64_t bytes;
    std::list<std::string>::iterator recency;         // position in recency_ (front = newest)
    std::chrono::steady_clock::time_point touched{};  // last file-time refresh
  };
  struct Hot {
    std::string key;
    CachedThumbnail thumb;
    std::list<std::string>::iterator recency;  // position in hot_recency_
  };
  std::filesystem::path file_of(const std::string& name) const;
  void touch_locked(Entry& e, const std::string& name);
  void evict_locked();
  void drop_locked(const std::string& name);
  void remember_locked(const std::string& name, const std::string& key, CachedThumbnail thumb);
  void forget_locked(const std::string& name);

  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // by file name stem (the digest)
  std::list<std::string> recency_;
  std::uint64_t total_ = 0;
  const std::uint64_t memory_bytes_;
  std::unordered_map<std::string, Hot> hot_;  // by digest, as entries_
  std::list<std::string> hot_recency_;
  std::uint64_t hot_total_ = 0;
  std::uint64_t temp_counter_ = 0;
};

}  // namespace tlv::server::media
