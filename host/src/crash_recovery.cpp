// The web-process crash rule (see crash_recovery.h).
#include "crash_recovery.h"

namespace tlv::host {

CrashResponse CrashRecovery::on_crash(Clock::time_point now) {
  bool repeated = last_crash_ && now - *last_crash_ < kCrashRepeatWindow;
  last_crash_ = now;
  return repeated ? CrashResponse::kAskUser : CrashResponse::kReloadWithNotice;
}

}  // namespace tlv::host
