// One running tlv_api_server; see api_server.h. Builds the services and the context, installs
// the dispatcher with the route table, writes one log line per request and stops on /shutdown.
#include "app/api_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/guarded_open.h"
#include "config/web_ui_config.h"
#include "http/access_log.h"
#include "http/dispatch.h"
#include "index/image_index.h"
#include "media/thumbnail_service.h"
#include "ops/file_jobs.h"
#include "routes/routes.h"

namespace tlv::server {

namespace fs = std::filesystem;

namespace {

//! One line per request: method, path (without the query), status, milliseconds, added to the
//! batched log whole, so lines of parallel requests stay whole.
void log_request(const httplib::Request& req, const httplib::Response& res, double ms) {
  char tail[48];
  const int n = std::snprintf(tail, sizeof tail, " %d %.1f ms\n", res.status, ms);
  AccessLog::instance().append(
      {req.method, " ", req.path, std::string_view(tail, n > 0 ? static_cast<std::size_t>(n) : 0)});
}

//! The path guard refuses the server's own files by name; these are refused by device and inode
//! as well, so that a hard link to them or a folder holding them counts as them.
void protect_own_files_by_identity(const ServerOptions& options, const fs::path& app_conf) {
  protect_own_file(options.data_dir);
  protect_own_file(thumbnail_cache_dir(options));
  protect_own_file(env_file_path(options));
  protect_own_file(app_conf);
  const std::string db = database_path(options).string();
  for (const char* companion :
       {"", "-wal", "-shm", "-journal", "-text0", "-text1", "-text2", "-text3"}) {
    protect_own_file(db + companion);
  }
}

ListenerLimits listener_limits() {
  ListenerLimits limits;
  // Thumbnail requests hold their thread while the decode pool works, so there are far more
  // threads than cores: a grid's connections plus a ZIP download never leave a listing waiting.
  limits.threads = std::max(64u, 4 * std::thread::hardware_concurrency());
  return limits;
}

}  // namespace

struct ApiServer::Services {
  std::unique_ptr<media::ThumbnailService> thumbnails;
  std::unique_ptr<index::ImageIndex> image_index;
  std::unique_ptr<ops::FileJobs> file_jobs;
};

ApiServer::ApiServer(ServerOptions options) : options_(std::move(options)), perimeter_(options_) {
  options_.validate();
  std::error_code ec;
  fs::create_directories(options_.data_dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create the data folder " + options_.data_dir.string() + ": " +
                             ec.message());
  }
  // The index and the thumbnails show what the user's pictures hold: for the user alone.
  fs::permissions(options_.data_dir, fs::perms::owner_all, ec);

  nlohmann::json web_ui_config = read_web_ui_config(options_.sd_webui_dir);
  const fs::path sd_cwd = web_ui_cwd(options_);
  std::vector<fs::path> allowed = options_.allowed_paths;
  for (const auto& p : options_.extra_paths) allowed.push_back(p);
  for (const auto& p : web_ui_output_folders(web_ui_config, sd_cwd)) allowed.push_back(p);
  paths_ = std::make_unique<PathGuard>(options_.access_control, std::move(allowed));
  paths_->protect(database_path(options_), /*subtree=*/false, /*prefix=*/true);
  paths_->protect(thumbnail_cache_dir(options_), /*subtree=*/true);
  paths_->protect(file_jobs_dir(options_), /*subtree=*/true);
  paths_->protect(env_file_path(options_));
  paths_->protect(fs::current_path(ec) / "app.conf.json");
  protect_own_files_by_identity(options_, fs::current_path(ec) / "app.conf.json");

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
  // SQLite gives the -wal and -shm files the database's own permissions.
  fs::permissions(database_path(options_), fs::perms::owner_read | fs::perms::owner_write, ec);
  fs::permissions(thumbnail_cache_dir(options_), fs::perms::owner_all, ec);
  context_ = std::unique_ptr<ServerContext>(
      new ServerContext{options_, *paths_, thumbnails, image_index, {}, {}});
  context_->file_events.push_back(&image_index.file_events());
  // A batch a crash cut short is settled before any request can see the disk half-way.
  services_->file_jobs =
      std::make_unique<ops::FileJobs>(file_jobs_dir(options_), context_->file_events);
  services_->file_jobs->recover();
  context_->file_jobs = services_->file_jobs.get();
  context_->request_shutdown = [this] { stop(); };

  ListenerHandlers handlers = dispatch_handlers(*context_, perimeter_, all_routes());
  if (options_.log_requests) handlers.log = log_request;
  http_ = std::make_unique<HttpListener>(listener_limits(), std::move(handlers));
}

ApiServer::~ApiServer() { stop(); }

int ApiServer::bind() {
  try {
    port_ = http_->bind(options_.host, options_.port);
  } catch (const std::exception& e) {
    throw BindError("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                    " (" + e.what() + ")");
  }
  perimeter_.set_port(port_);
  return port_;
}

void ApiServer::serve() {
  if (options_.update_image_index) services_->image_index->update();
  {
    std::lock_guard lock(stop_mu_);
    if (stop_requested_) return;
  }
  http_->run();
  // A batch still running stops at its next picture and tells the index what it did first.
  services_->file_jobs->stop();
  services_->image_index->close();
}

void ApiServer::stop() {
  {
    std::lock_guard lock(stop_mu_);
    stop_requested_ = true;
  }
  http_->stop();
}

}  // namespace tlv::server
