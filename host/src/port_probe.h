// Finding a free loopback port for the API server before it starts (start-up step 1).
#pragma once

#include <cstdint>

namespace tlv::host {

//! Binds a TCP socket to "localhost" port 0, reads the port the system assigned and closes the
//! socket again. Nothing reserves the port afterwards. Throws FatalError(kBindFailedText) when
//! no address of "localhost" can be bound.
std::uint16_t pick_free_port();

}  // namespace tlv::host
