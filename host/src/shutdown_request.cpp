// shutdown_api_server over cpp-httplib's client (see shutdown_request.h). The client has only
// per-operation time-outs, so the request runs on a worker while this thread keeps the total
// limit and, when it passes, closes the socket under the worker.
#include "shutdown_request.h"

#include <httplib.h>

#include <atomic>
#include <future>
#include <iostream>
#include <string>

namespace tlv::host {

namespace {
std::atomic<bool> shutdown_requested{false};
}

bool shutdown_was_requested() { return shutdown_requested.load(); }

void shutdown_api_server(std::uint16_t port, std::chrono::milliseconds limit) {
  shutdown_requested.store(true);
  httplib::Client client("127.0.0.1", port);
  auto sec = static_cast<time_t>(limit.count() / 1000);
  auto usec = static_cast<time_t>((limit.count() % 1000) * 1000);
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);

  auto request = std::async(std::launch::async, [&client] {
    auto result = client.Post("/tolvane/shutdown");
    return result ? std::string() : httplib::to_string(result.error());
  });
  std::string error;
  if (request.wait_for(limit) == std::future_status::timeout) {
    client.stop();
    request.wait();
    error = "time limit of " + std::to_string(limit.count()) + " ms reached";
  } else {
    error = request.get();
  }
  if (!error.empty())
    std::cerr << "shutdown request to 127.0.0.1:" << port << " failed: " << error << std::endl;
}

}  // namespace tlv::host
