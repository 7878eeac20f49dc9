// One running tlv_api_server; see api_server.h. Builds the services and the context, installs
// the dispatcher with the route table, writes one log line per request and stops on /shutdown.
#include "app/api_server.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "config/web_ui_config.h"
#include "http/dispatch.h"
#include "index/image_index.h"
#include "media/thumbnail_service.h"
#include "routes/routes.h"

namespace tlv::server {

namespace fs = std::filesystem;

namespace {

// Request bodies are paths and tag lists; 16 MiB holds 100,000 long paths with room to spare
// and keeps a hostile client from making the server buffer gigabytes.
constexpr std::size_t kMaxBodyBytes = 16u << 20;

// Worker threads of the listener. httplib gives each open connection a thread for as long as it
// stays open, and thumbnail requests hold theirs while the decode pool works, so there are far
// more of them than cores: a grid's connections (a browser opens 6 per host, a benchmark 16)
// plus a ZIP download never leave a listing waiting. An idle thread costs only its stack.
const unsigned kHttpWorkers = std::max(64u, 4 * std::thread::hardware_concurrency());

// Requests per keep-alive connection. httplib's default of 5 makes a scrolling grid reconnect
// every fifth thumbnail; 100 keeps connections long-lived while still rotating them.
constexpr std::size_t kKeepAliveRequests = 100;

// How long an idle keep-alive connection is kept. The listener's stop waits for every worker,
// and one that waits on an idle connection ends only at this time-out; httplib's 5 s would
// hold a /shutdown's exit (and the index's close) that long, as long as the desktop host waits.
constexpr time_t kKeepAliveIdleSeconds = 1;

// Connections waiting to be accepted: room for every client of a busy grid connecting at once.
constexpr int kListenBacklog = 128;

void reuse_address_only(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

thread_local std::chrono::steady_clock::time_point request_start{};

//! One line per request: method, path (without the query), status, milliseconds.
void log_request(const httplib::Request& req, const httplib::Response& res) {
  double ms = 0;
  if (request_start != std::chrono::steady_clock::time_point{}) {
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start)
             .count();
    request_start = {};
  }
  std::printf("%s %s %d %.1f ms\n", req.method.c_str(), req.path.c_str(), res.status, ms);
  std::fflush(stdout);
}

//! Whether the port is free, asked with a socket bound without SO_REUSEPORT: a listener that
//! holds the port with SO_REUSEPORT (httplib's default options set it) would otherwise let a
//! second server start without error and the kernel split the requests between the two.
bool port_is_free(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return true;
  bool free = true;
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    free = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 || errno != EADDRINUSE;
    close(fd);
  }
  freeaddrinfo(found);
  return free;
}

}  // namespace

struct ApiServer::Services {
  std::unique_ptr<media::ThumbnailService> thumbnails;
  std::unique_ptr<index::ImageIndex> image_index;
};

ApiServer::ApiServer(ServerOptions options) : options_(std::move(options)), perimeter_(options_) {
  options_.validate();
  std::error_code ec;
  fs::create_directories(options_.data_dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create the data folder " + options_.data_dir.string() + ": " +
                             ec.message());
  }

  nlohmann::json web_ui_config = read_web_ui_config(options_.sd_webui_dir);
  const fs::path sd_cwd = web_ui_cwd(options_);
  std::vector<fs::path> allowed = options_.allowed_paths;
  for (const auto& p : options_.extra_paths) allowed.push_back(p);
  for (const auto& p : web_ui_output_folders(web_ui_config, sd_cwd)) allowed.push_back(p);
  paths_ = std::make_unique<PathGuard>(options_.access_control, std::move(allowed));
  paths_->protect(database_path(options_), /*subtree=*/false, /*prefix=*/true);
  paths_->protect(thumbnail_cache_dir(options_), /*subtree=*/true);
  paths_->protect(env_file_path(options_));
  paths_->protect(fs::current_path(ec) / "app.conf.json");

  services_ = std::make_unique<Services>();
  media::ThumbnailService::Config thumbs;
  thumbs.cache_dir = thumbnail_cache_dir(options_);
  services_->thumbnails = std::make_unique<media::ThumbnailService>(std::move(thumbs));
  media::ThumbnailService& thumbnails = *services_->thumbnails;
  index::ImageIndex::Config idx;
  idx.data_dir = options_.data_dir;
  idx.sd_cwd = sd_cwd;
  idx.webui_settings = std::move(web_ui_config);
  idx.extra_scanned = options_.extra_paths;
  services_->image_index = std::make_unique<index::ImageIndex>(std::move(idx));
  index::ImageIndex& image_index = *services_->image_index;
  context_ = std::unique_ptr<ServerContext>(
      new ServerContext{options_, *paths_, thumbnails, image_index, {}, {}});
  context_->file_events.push_back(&image_index.file_events());
  context_->request_shutdown = [this] { stop(); };

  // httplib's default also sets SO_REUSEPORT, with which a second server on the same port
  // starts without error and the kernel splits requests between the two. SO_REUSEADDR alone
  // still allows a quick restart; a port in use is then an error, as it must be.
  http_.set_socket_options(reuse_address_only);
  http_.new_task_queue = [] { return new httplib::ThreadPool(kHttpWorkers); };
  http_.set_payload_max_length(kMaxBodyBytes);
  // Answers go out as header and body writes; without TCP_NODELAY the body waits for the
  // client's delayed ACK (40 ms) on every keep-alive request.
  http_.set_tcp_nodelay(true);
  http_.set_keep_alive_max_count(kKeepAliveRequests);
  http_.set_keep_alive_timeout(kKeepAliveIdleSeconds);
  http_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (options_.log_requests) http_.set_logger(log_request);
  install_dispatch(http_, *context_, perimeter_, all_routes());

  stopper_ = std::thread([this] {
    std::unique_lock lock(stop_mu_);
    stop_cv_.wait(lock, [this] { return stop_requested_; });
    lock.unlock();
    // The listener may not be running yet (a stop right after bind): wait for it briefly so the
    // stop is not lost.
    for (int i = 0; i < 200 && !http_.is_running() && port_ != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    http_.stop();
  });
}

ApiServer::~ApiServer() {
  stop();
  if (stopper_.joinable()) stopper_.join();
}

int ApiServer::bind() {
  // httplib listens with a queue of 5 (compiled into the library): 16 clients connecting at
  // once overflow it and the dropped ones retry only after a second. Listening again on the
  // bound socket raises the queue.
  socket_t listener = INVALID_SOCKET;
  http_.set_socket_options([&listener](socket_t sock) {
    reuse_address_only(sock);
    listener = sock;
  });
  if (options_.port == 0) {
    port_ = http_.bind_to_any_port(options_.host);
    if (port_ < 0) port_ = 0;
  } else if (port_is_free(options_.host, options_.port) &&
             http_.bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ == 0) {
    throw BindError("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                    " (the port is in use or the address is not this machine's)");
  }
  http_.set_socket_options(reuse_address_only);
  if (listener != INVALID_SOCKET) ::listen(listener, kListenBacklog);
  perimeter_.set_port(port_);
  return port_;
}

void ApiServer::serve() {
  if (options_.update_image_index) services_->image_index->update();
  {
    std::lock_guard lock(stop_mu_);
    if (stop_requested_) return;
  }
  http_.listen_after_bind();
  services_->image_index->close();
}

void ApiServer::stop() {
  {
    std::lock_guard lock(stop_mu_);
    stop_requested_ = true;
  }
  stop_cv_.notify_all();
}

}  // namespace tlv::server
