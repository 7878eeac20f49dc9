// A fixed set of worker threads with a bounded queue: the decode work of thumbnails runs here
// while the HTTP threads wait for its result, so a burst of requests never runs more decodes at
// once than there are workers, and never queues more than the bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tlv::server::media {

class WorkPool {
 public:
  //! on_thread_exit runs on each worker as it ends (libvips frees its per-thread state there).
  WorkPool(int threads, std::size_t max_queued, std::function<void()> on_thread_exit = {});
  //! Finishes the tasks already running and drops the queued ones (a server that shuts down
  //! should not first make hundreds of thumbnails nobody will see), then joins.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  //! Queues a task; false when the queue holds max_queued tasks already. Tasks must not throw.
  bool try_submit(std::function<void()> task);

  std::size_t queued() const;

 private:
  void run();

  const std::size_t max_queued_;
  std::function<void()> on_thread_exit_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tlv::server::media
