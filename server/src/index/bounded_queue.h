// BoundedQueue: the hand-over from the reading threads of an update to its writer. push() waits
// while the queue is full, so memory stays bounded when reading outpaces writing; close() lets
// both sides stop early.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace tlv::server::index {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  void push(T item) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return q_.size() < capacity_ || closed_; });
    q_.push_back(std::move(item));
    not_empty_.notify_one();
  }
  //! Up to `max` items; empty once every producer finished and the queue is drained.
  std::vector<T> pop_batch(std::size_t max) {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return !q_.empty() || producers_ == 0 || closed_; });
    std::vector<T> out;
    while (!q_.empty() && out.size() < max) {
      out.push_back(std::move(q_.front()));
      q_.pop_front();
    }
    not_full_.notify_all();
    return out;
  }
  void set_producers(int n) {
    std::lock_guard lk(mu_);
    producers_ = n;
  }
  void producer_done() {
    std::lock_guard lk(mu_);
    --producers_;
    not_empty_.notify_all();
  }
  //! The writer stopped: release blocked producers.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }
  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  const std::size_t capacity_;
  std::deque<T> q_;
  int producers_ = 0;
  bool closed_ = false;
};

}  // namespace tlv::server::index
