// ImageIndex: owns the database connections, the covered folders and the one-at-a-time update
// (see image_index.h). The queries live in queries.cpp, the custom tags in custom_tags.cpp, the
// file-event hook in file_events.cpp; this file holds what ties them together.
#include "index/image_index.h"

#include <malloc.h>

#include <condition_variable>
#include <exception>
#include <stdexcept>

#include "index/index_state.h"
#include "index/schema.h"

namespace tlv::server::index {

void ImageIndex::Config::validate() const {
  if (data_dir.empty()) throw std::invalid_argument("the index needs a data folder");
}

ImageIndex::ImageIndex(Config config) : state_(std::make_unique<State>()) {
  config.validate();
  std::filesystem::create_directories(config.data_dir);
  state_->config = std::move(config);
  state_->db_file = state_->config.data_dir / kDatabaseFile;
  state_->writer = std::make_unique<Database>(state_->db_file);
  migrate(*state_->writer);
  state_->events = std::make_unique<IndexFileEvents>(*state_);
  state_->refresh_roots();
}

ImageIndex::~ImageIndex() { close(); }

FileEvents& ImageIndex::file_events() { return *state_->events; }

void ImageIndex::close() {
  if (!state_) return;
  state_->cancel = true;
  {
    std::unique_lock lk(state_->run_mutex);
    state_->run_done.wait(lk, [&] { return !state_->running; });
    state_->closed = true;
  }
  std::lock_guard lk(state_->write_mutex);
  std::lock_guard pool(state_->readers_mutex);
  state_->readers.clear();
  state_->writer.reset();
}

bool ImageIndex::is_under_scanned_path(const std::filesystem::path& path) const {
  return state_->covered(normal_path(path));
}

nlohmann::json ImageIndex::extra_paths() const {
  auto db = state_->reader();
  auto st = db->prepare("SELECT path, type FROM extra_path ORDER BY rowid");
  nlohmann::json out = nlohmann::json::array();
  while (st.step()) out.push_back({{"path", st.text(0)}, {"type", st.text(1)}});
  return out;
}

void ImageIndex::add_extra_path(const std::filesystem::path& folder, const std::string& type) {
  if (type != "scanned" && type != "walk") {
    throw bad_request("The folder type must be \"scanned\" or \"walk\".");
  }
  std::error_code ec;
  if (folder.empty() || !folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) {
    throw bad_request("The folder " + folder.string() + " does not exist.");
  }
  {
    std::lock_guard lk(state_->write_mutex);
    auto st =
        state_->writer->prepare("INSERT OR IGNORE INTO extra_path(path, type) VALUES (?1, ?2)");
    st.bind(1, normal_path(folder)).bind(2, type).run();
  }
  state_->refresh_roots();
}

void ImageIndex::remove_extra_path(const std::filesystem::path& folder, const std::string& type) {
  if (folder.empty()) throw bad_request("The folder path is empty.");
  for (const auto& given : state_->config.extra_scanned) {
    if (type == "scanned" && normal_path(given) == normal_path(folder)) {
      throw bad_request(
          "The folder " + normal_path(folder) +
          " is given on the server's command line (--extra_paths or TLV_EXTRA_PATHS); "
          "it can only be removed there.");
    }
  }
  {
    std::lock_guard lk(state_->write_mutex);
    auto st = state_->writer->prepare("DELETE FROM extra_path WHERE path = ?1 AND type = ?2");
    st.bind(1, normal_path(folder)).bind(2, type).run();
  }
  state_->refresh_roots();
}

UpdateProgress ImageIndex::progress() const {
  static constexpr const char* kPhases[] = {"idle", "walking", "reading", "finishing"};
  UpdateProgress p;
  std::lock_guard lk(state_->run_mutex);
  p.running = state_->running;
  int phase = p.running ? state_->counters.phase.load() : 0;
  p.phase = kPhases[phase];
  p.done = state_->counters.done;
  p.total = state_->counters.total;
  return p;
}

void ImageIndex::update() { state_->run_scan(false); }
void ImageIndex::rebuild() { state_->run_scan(true); }

nlohmann::json ImageIndex::expired_dirs() {
  auto db = state_->reader();
  WalkResult w = walk(*db, state_->scan_request(false));
  nlohmann::json dirs = nlohmann::json::array();
  for (const auto& c : w.changed) dirs.push_back(c.path);
  for (const auto& p : w.vanished_paths) dirs.push_back(p);
  return {{"expired", w.expired()}, {"dirs", dirs}};
}

nlohmann::json ImageIndex::basic_info() {
  nlohmann::json out;
  {
    auto db = state_->reader();
    auto count = db->prepare("SELECT count(*) FROM image");
    count.step();
    out["img_count"] = count.int64(0);
    out.update(top_tags(*db));
    auto last = db->prepare("SELECT value FROM index_meta WHERE key = 'last_update_ns'");
    // Milliseconds since the epoch, as a page's Date takes them; null before the first update.
    out["last_update_ms"] =
        last.step() ? nlohmann::json(last.int64(0) / 1'000'000) : nlohmann::json();
  }
  out["expired"] = expired_dirs()["expired"];
  return out;
}

// ---- State ----

void return_free_memory() {
  // The allocator keeps what a query freed for the thread that freed it; handing it back to
  // the system when no query runs is what lets memory settle after a burst of requests.
  malloc_trim(0);
}

void ImageIndex::State::refresh_roots() {
  std::vector<std::filesystem::path> scanned = config.extra_scanned;
  {
    auto db = reader();
    auto st = db->prepare("SELECT path FROM extra_path WHERE type = 'scanned'");
    while (st.step()) scanned.emplace_back(std::string(st.text(0)));
  }
  auto r = scan_roots(config.webui_settings, config.sd_cwd, scanned);
  std::lock_guard lk(roots_mutex);
  roots = std::move(r);
}

bool ImageIndex::State::covered(std::string_view normal) const {
  std::lock_guard lk(roots_mutex);
  for (const auto& r : roots) {
    if (is_inside(normal, r)) return true;
  }
  return false;
}

ScanRequest ImageIndex::State::scan_request(bool full) const {
  ScanRequest req;
  {
    std::lock_guard lk(roots_mutex);
    req.roots = roots;
  }
  req.exclude = normal_path(config.data_dir);
  req.full = full;
  return req;
}

ImageIndex::State::Reader ImageIndex::State::reader() {
  std::unique_ptr<Database> db;
  {
    std::lock_guard lk(readers_mutex);
    if (closed) throw std::runtime_error("the index is closed");
    if (!readers.empty()) {
      db = std::move(readers.back());
      readers.pop_back();
    }
  }
  if (!db) db = std::make_unique<Database>(db_file, Database::Role::kReader);
  std::lock_guard lk(readers_mutex);
  ++readers_out;
  return Reader(*this, std::move(db));
}

ImageIndex::State::Reader::~Reader() {
  if (!db_) return;
  // An idle connection keeps no pages: the next query reads what it needs again, mostly from
  // the system's file cache, and memory after a burst of searches goes back to the idle figure.
  db_->release_memory();
  bool last = false;
  {
    std::lock_guard lk(state_.readers_mutex);
    if (!state_.closed && state_.readers.size() < kPooledReaders) {
      state_.readers.push_back(std::move(db_));
    }
    last = --state_.readers_out == 0;
  }
  db_.reset();
  if (last) return_free_memory();
}

void ImageIndex::State::run_scan(bool full) {
  std::unique_lock lk(run_mutex);
  if (closed) throw std::runtime_error("the index is closed");
  // A plain update joins a running one (update or rebuild); a rebuild waits for a running
  // update and then re-reads everything itself.
  if (running && (!full || running_full)) {
    std::uint64_t gen = generation;
    run_done.wait(lk, [&] { return generation != gen; });
    if (last_error) std::rethrow_exception(last_error);
    return;
  }
  run_done.wait(lk, [&] { return !running; });
  running = true;
  running_full = full;
  lk.unlock();
  std::exception_ptr error;
  try {
    refresh_roots();
    auto db = reader();
    bool reread = full || reread_requested(*db);
    scan(*db, *writer, write_mutex, scan_request(reread), counters, cancel);
    if (reread && !cancel) {
      std::lock_guard write(write_mutex);
      clear_reread_request(*writer);
    }
  } catch (...) {
    error = std::current_exception();
  }
  {
    // The writer's cache and the update's buffers are not needed until the next update.
    std::lock_guard wl(write_mutex);
    if (writer) writer->release_memory();
  }
  return_free_memory();
  lk.lock();
  running = false;
  last_error = error;
  ++generation;
  counters.phase = 0;
  run_done.notify_all();
  if (error) std::rethrow_exception(error);
}

}  // namespace tlv::server::index
