// Asking the API server to end itself: POST /tolvane/shutdown. Called by the command
// shutdown_api_server_command and by the window's close request, on the event-loop thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace tlv::host {

// The server may be busy writing its index when asked to stop; half a minute lets it finish
// and still closes the window in a time a person will wait.
inline constexpr std::chrono::milliseconds kShutdownTimeLimit{30'000};

//! POSTs an empty body to http://127.0.0.1:<port>/tolvane/shutdown and waits for the answer,
//! at most `limit` in all (connecting, sending and receiving). Any response counts as done and
//! is dropped unread; a failure writes one line to standard error. Never throws.
void shutdown_api_server(std::uint16_t port, std::chrono::milliseconds limit = kShutdownTimeLimit);

//! Whether shutdown_api_server has been called in this process: a server that ends after it
//! was asked to, not a failure to report. Safe from any thread.
bool shutdown_was_requested();

}  // namespace tlv::host
