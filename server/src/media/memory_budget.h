// A bound on the memory that decodes in progress may hold together. The direct decoders
// reserve their working set (compressed data, inflated rows, full-size pixels) before they
// allocate it and wait while the budget is spent, so a grid of large pictures slows down
// instead of growing the server's resident size with the number of workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tlv::server::media {

// 160 MiB: every worker of a 15-core machine on 1024 x 1024 PNGs (about 10 MB each), or four
// 2048 x 2048 ones at once; with the rest of the server (about 60 MB) and the 32 MiB of cached
// thumbnails in memory, the server stays under 300 MB resident whatever sizes the pictures have.
constexpr std::uint64_t kDecodeBudgetBytes = 160ull << 20;

// Buffers from this size on are mapped and unmapped one by one instead of coming from malloc's
// per-thread arenas. glibc otherwise raises this threshold to the largest buffer freed so far,
// after which every worker's arena keeps its decode buffers: measured on 2048 x 2048 PNGs, peak
// resident size fell from 291 to 153 MB with the fixed threshold, at the same speed.
constexpr int kMmapThresholdBytes = 1 << 20;

//! Sets the fixed mmap threshold (process-wide, glibc only; once, from ThumbnailService).
void map_large_buffers();

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : total_(bytes) {}

  //! Waits until `bytes` fit beside what others hold (a request larger than the whole budget
  //! waits until nothing else is held, then goes ahead alone).
  void acquire(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  std::uint64_t held() const;

  //! The budget shared by every decode in the process.
  static MemoryBudget& decodes();

 private:
  const std::uint64_t total_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0;
};

//! Holds part of a budget for its lifetime.
class Reservation {
 public:
  Reservation(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
    budget_.acquire(bytes_);
  }
  ~Reservation() { budget_.release(bytes_); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

 private:
  MemoryBudget& budget_;
  std::uint64_t bytes_;
};

}  // namespace tlv::server::media
