// The host's identity and the state every command reads. AppState is written once by main()
// before the event loop starts and only read afterwards, so it needs no lock.
#pragma once

#include <cstdint>

namespace tlv::host {

inline constexpr char kProductName[] = "Tolvane";
inline constexpr char kVersion[] = "0.7.1";
inline constexpr char kIdentifier[] = "com.quenfold.tlv";

struct AppState {
  std::uint16_t port = 0;  // the API server's port, chosen at start-up
};

}  // namespace tlv::host
