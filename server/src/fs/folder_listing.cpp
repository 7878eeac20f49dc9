// The folder reader behind /files; see folder_listing.h.
#include "fs/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/errors.h"

namespace tlv::server::files {

namespace {

// Entries per piece of an EncodedListing: about 300 KB of JSON, enough for the compressor to
// work on and few enough that a piece leaves within a millisecond or two.
constexpr std::size_t kEntriesPerPiece = 1000;
// The first piece is smaller: a full screen of the smallest grid cells, decoded and drawn by
// the pane while the rest is on its way.
constexpr std::size_t kEntriesInFirstPiece = 300;
// Entries of a long sorted listing picked before the rest is sorted: the first piece. More cost
// more than they save (each pick past the first few hundred is a heap step of name comparisons).
constexpr std::size_t kEntriesPickedAhead = kEntriesInFirstPiece;
// Children read before their block is handed to the stat workers: below this a folder is stat-ed
// on the calling thread, where a thread would cost more than it saves.
constexpr std::size_t kChildrenPerBlock = 2048;
// Stat workers of one big folder, beside the reading thread that joins them once it is done.
constexpr std::size_t kStatWorkers = 4;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

[[noreturn]] void throw_open_error(int error, const std::string& folder) {
  // The folder itself being a file is the caller's mistake, not a missing folder.
  if (error == ENOTDIR) throw bad_request("This is not a folder: " + folder);
  switch (error_kind_from_errno(error)) {
    case ErrorKind::kNotFound:
      throw not_found("The folder does not exist: " + folder);
    case ErrorKind::kForbidden:
      throw forbidden("The folder cannot be read (permission denied): " + folder);
    default:
      throw error_from_errno(error,
                             "The folder cannot be read: " + folder + ": " + std::strerror(error));
  }
}

}  // namespace

std::vector<FileEntry> list_folder(const std::filesystem::path& folder, const ListingHooks& hooks) {
  const std::string base = folder.generic_string();
  std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
  if (!dir) throw_open_error(errno, base);
  const int fd = dirfd(dir.get());
  const std::string prefix = base.ends_with('/') ? base : base + '/';

  struct Child {
    std::string name;
    bool maybe_link;
    bool stat_ok = false;
    struct statx st {};
  };
  // readdir of a big folder costs nearly as much as its stat (the kernel walks the directory's
  // hash tree), so the two overlap: names are read in blocks, and each full block is stat-ed by
  // a worker while the next is read. A folder of one block is stat-ed on this thread alone.
  using Block = std::vector<Child>;
  std::vector<std::unique_ptr<Block>> blocks;
  std::mutex mutex;
  std::condition_variable more;
  std::size_t next_to_stat = 0;  // index into `blocks` of the first block no one has taken
  bool reading = true;
  auto stat_block = [fd](Block& block) {
    for (Child& c : block) {
      c.stat_ok = statx(fd, c.name.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                        &c.st) == 0;
    }
  };
  // Takes the next block to stat; null once reading has ended and every block is taken.
  auto take_block = [&](bool wait) -> Block* {
    std::unique_lock lock(mutex);
    if (wait) more.wait(lock, [&] { return next_to_stat < blocks.size() || !reading; });
    return next_to_stat < blocks.size() ? blocks[next_to_stat++].get() : nullptr;
  };
  std::vector<std::thread> workers;
  auto current = std::make_unique<Block>();
  current->reserve(kChildrenPerBlock);
  while (const dirent* d = readdir(dir.get())) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    current->push_back({name, d->d_type == DT_LNK || d->d_type == DT_UNKNOWN});
    if (current->size() < kChildrenPerBlock) continue;
    {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(current));
    }
    more.notify_one();
    current = std::make_unique<Block>();
    current->reserve(kChildrenPerBlock);
    if (workers.empty()) {
      for (std::size_t t = 0; t < kStatWorkers; ++t) {
        workers.emplace_back([&] {
          while (Block* b = take_block(true)) stat_block(*b);
        });
      }
    }
  }
  {
    std::lock_guard lock(mutex);
    if (!current->empty()) blocks.push_back(std::move(current));
    reading = false;
  }
  more.notify_all();
  while (Block* b = take_block(false)) stat_block(*b);
  for (auto& w : workers) w.join();

  std::size_t total = 0;
  for (const auto& b : blocks) total += b->size();
  std::vector<FileEntry> out;
  out.reserve(total);
  for (const auto& block : blocks) {
    for (Child& c : *block) {
      if (!c.stat_ok) continue;  // vanished, dangling link, no permission: skipped, not fatal
      const bool is_dir = S_ISDIR(c.st.stx_mode);
      if (!is_dir && !S_ISREG(c.st.stx_mode)) continue;
      FileEntry e;
      e.fullpath = prefix + c.name;
      if (hooks.keep && !hooks.keep(e.fullpath, c.maybe_link)) continue;
      e.name = std::move(c.name);
      e.is_dir = is_dir;
      e.bytes = c.st.stx_size;
      e.modified = c.st.stx_mtime.tv_sec;
      e.created = (c.st.stx_mask & STATX_BTIME) ? c.st.stx_btime.tv_sec : c.st.stx_ctime.tv_sec;
      e.is_under_scanned_path = hooks.under_scanned;
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::string listing_json(const std::vector<FileEntry>& entries) {
  std::string out;
  out.reserve(64 + entries.size() * 256);
  out += "{\"files\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    append_json(out, entries[i]);
  }
  out += "]}";
  return out;
}

EncodedListing::EncodedListing(std::vector<FileEntry> entries, Encoding encoding,
                               std::optional<ListingOrder> order)
    : entries_(std::move(entries)), encoder_(encoding) {
  if (!order) return;
  // A short listing is sorted at once; a long one has its first entries picked (far cheaper
  // than its sort, whose name keys cost a microsecond each), and is sorted once they are out.
  if (entries_.size() <= kEntriesPickedAhead) {
    sort_listing(entries_, *order);
  } else {
    ahead_ = first_in_order(entries_, *order, kEntriesPickedAhead);
    unsorted_ = order;
  }
}

std::string EncodedListing::next() {
  if (finished_) return {};
  // The whole sort puts the picked entries in front, so the rest goes on after them.
  if (unsorted_ && next_ == ahead_.size()) {
    sort_listing(entries_, *unsorted_);
    unsorted_.reset();
  }
  std::string json;
  json.reserve(kEntriesPerPiece * 256);
  if (next_ == 0) json += "{\"files\":[";
  const std::size_t piece = next_ == 0 ? kEntriesInFirstPiece : kEntriesPerPiece;
  const std::size_t end = std::min(unsorted_ ? ahead_.size() : entries_.size(), next_ + piece);
  for (; next_ < end; ++next_) {
    if (next_) json += ',';
    append_json(json, entries_[unsorted_ ? ahead_[next_] : next_]);
  }
  // Each piece is flushed, so the reader can use it before the next one is written.
  if (next_ < entries_.size()) return encoder_.feed_and_flush(json);
  json += "]}";
  finished_ = true;
  std::string last = encoder_.feed(json);
  return last + encoder_.finish();
}

}  // namespace tlv::server::files
