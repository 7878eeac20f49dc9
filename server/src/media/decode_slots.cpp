// The slot count behind thumbnails made on the HTTP threads; see decode_slots.h.
#include "decode_slots.h"

namespace tlv::server::media {

std::optional<DecodeSlots::Held> DecodeSlots::acquire(const std::function<void()>& on_admitted) {
  {
    std::lock_guard lock(mu_);
    // A request finding a free slot waits for nothing, so it never counts against the bound.
    if (running_ >= slots_ && waiting_ >= max_waiting_) return std::nullopt;
    ++waiting_;
  }
  if (on_admitted) on_admitted();
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return running_ < slots_; });
  --waiting_;
  ++running_;
  return Held(this);
}

void DecodeSlots::release() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  freed_.notify_one();
}

}  // namespace tlv::server::media
