// ApiServer: one running tlv_api_server: the services (thumbnails, image index), the path
// guard, the perimeter and the HTTP listener with the route table. main.cpp runs one; the test
// fixture (server/tests/testkit) runs one in-process on port 0.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/options.h"
#include "fs/path_guard.h"
#include "http/listener.h"
#include "http/perimeter.h"
#include "routes/context.h"

namespace tlv::server {

//! The port cannot be bound (in use, or the address is not this machine's).
class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ApiServer {
 public:
  //! Opens the services in the data folder (created when missing). Throws std::runtime_error
  //! (or std::invalid_argument for bad options) when that fails.
  explicit ApiServer(ServerOptions options);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  //! Binds the listen address; returns the port (the chosen one for port 0). Throws BindError.
  int bind();
  //! Runs --update_image_index when asked, then serves until /shutdown or stop(); returns once
  //! the running requests have finished and the index is closed.
  void serve();
  //! Stops the listener from any thread; serve() then returns.
  void stop();

  int port() const { return port_; }
  const ServerOptions& options() const { return options_; }
  ServerContext& context() { return *context_; }

 private:
  struct Services;

  ServerOptions options_;
  std::unique_ptr<PathGuard> paths_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<ServerContext> context_;
  Perimeter perimeter_;
  std::unique_ptr<HttpListener> http_;
  int port_ = 0;

  std::mutex stop_mu_;
  bool stop_requested_ = false;
};

}  // namespace tlv::server
