// DecodeSlots: how many thumbnails are made at once on the requesting threads themselves. A
// request takes a slot (waiting while all are taken) and decodes on its own HTTP thread, so a
// thumbnail costs no hand-over to another thread and back; past the waiting bound a request is
// refused at once instead of holding memory and an HTTP thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tlv::server::media {

class DecodeSlots {
 public:
  DecodeSlots(int slots, std::size_t max_waiting) : slots_(slots), max_waiting_(max_waiting) {}
  DecodeSlots(const DecodeSlots&) = delete;
  DecodeSlots& operator=(const DecodeSlots&) = delete;

  //! A slot held until it goes.
  class Held {
   public:
    explicit Held(DecodeSlots* owner) : owner_(owner) {}
    Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_ != nullptr) owner_->release();
    }

   private:
    DecodeSlots* owner_;
  };

  //! Waits for a free slot; nothing when max_waiting requests wait already. on_admitted runs
  //! once the request counts as waiting, before it blocks.
  std::optional<Held> acquire(const std::function<void()>& on_admitted);

 private:
  void release();

  const int slots_;
  const std::size_t max_waiting_;
  std::mutex mu_;
  std::condition_variable freed_;
  int running_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace tlv::server::media
