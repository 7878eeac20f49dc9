// The decode memory budget (see memory_budget.h); used by the direct decoders.
#include "memory_budget.h"

namespace tlv::server::media {

void MemoryBudget::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= total_; });
  held_ += bytes;
}

void MemoryBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

MemoryBudget& MemoryBudget::decodes() {
  static MemoryBudget budget(kDecodeBudgetBytes);
  return budget;
}

}  // namespace tlv::server::media
