// The bounded worker pool behind ThumbnailService.
#include "work_pool.h"

namespace tlv::server::media {

WorkPool::WorkPool(int threads, std::size_t max_queued, std::function<void()> on_thread_exit)
    : max_queued_(max_queued), on_thread_exit_(std::move(on_thread_exit)) {
  threads_.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Emptying the queue here makes run() leave its loop instead of draining it; the dropped tasks
    // are destroyed after the joins, outside the lock.
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WorkPool::try_submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // Running tasks have left the queue and do not count: 2 workers with a bound of 3 hold up to 5
    // tasks.
    if (queue_.size() >= max_queued_ || stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

std::size_t WorkPool::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void WorkPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The wait ends on an empty queue only once stopping_ is set.
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so other workers and try_submit() can go on meanwhile.
    task();
  }
  if (on_thread_exit_) on_thread_exit_();
}

}  // namespace tlv::server::media
