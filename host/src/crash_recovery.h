// What to do when the web process dies: reload the page the first time, and ask the user
// instead when it dies again within a minute (a page that crashes on load would loop).
#pragma once

#include <chrono>
#include <optional>

namespace tlv::host {

// Two crashes closer than this are taken as one fault that a reload does not cure.
inline constexpr std::chrono::seconds kCrashRepeatWindow{60};

enum class CrashResponse { kReloadWithNotice, kAskUser };

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  //! The response to a crash at `now`.
  CrashResponse on_crash(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_crash_;
};

}  // namespace tlv::host
