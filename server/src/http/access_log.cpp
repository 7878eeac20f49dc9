// The batched request log; see access_log.h.
#include "http/access_log.h"

#include <unistd.h>

#include <cerrno>

namespace tlv::server {

namespace {

// A batch this large is written at once, without waiting for the delay.
constexpr std::size_t kBatchBytes = 256u << 10;
// Held at most while the output does not take them (a pipe nobody reads): past this, lines are
// dropped rather than holding memory or the serving threads.
constexpr std::size_t kMaxPendingBytes = 16u << 20;

}  // namespace

AccessLog& AccessLog::instance() {
  static AccessLog log(STDOUT_FILENO);
  return log;
}

AccessLog::AccessLog(int fd) : fd_(fd), flusher_([this] { flush_in_turn(); }) {}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  flusher_.join();
}

void AccessLog::append(std::initializer_list<std::string_view> pieces) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (pending_.size() > kMaxPendingBytes) return;
    const std::size_t before = pending_.size();
    for (const std::string_view piece : pieces) pending_.append(piece);
    // Only the first line of a batch (and one that fills it) wakes the writer.
    wake = before == 0 || (before < kBatchBytes && pending_.size() >= kBatchBytes);
  }
  if (wake) wake_.notify_one();
}

void AccessLog::flush_in_turn() {
  std::string batch;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    wake_.wait_for(lock, kFlushDelay,
                   [this] { return stopping_ || pending_.size() >= kBatchBytes; });
    batch.swap(pending_);
    const bool last = stopping_;
    lock.unlock();
    write_out(batch);
    batch.clear();
    lock.lock();
    if (last && pending_.empty()) return;
  }
}

void AccessLog::write_out(const std::string& bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // a closed or full log must not fail the server
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace tlv::server
