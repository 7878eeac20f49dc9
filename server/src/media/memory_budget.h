// A bound on the memory that decodes in progress may hold together. The direct decoders
// reserve their working set (compressed data, inflated rows, full-size pixels) before they
// allocate it and wait while the budget is spent, so a grid of large pictures slows down
// instead of growing the server's resident size with the number of workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tlv::server::media {

// 128 MiB: every worker of a 15-core machine on 1024 x 1024 PNGs (about 8 MB each), or four
// 2048 x 2048 ones at once. Measured with 16 clients on 2048 x 2048 PNGs the server peaks near
// 150 MB resident, leaving room under 300 MB for a ZIP streaming beside it.
constexpr std::uint64_t kDecodeBudgetBytes = 128ull << 20;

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
