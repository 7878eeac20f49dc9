// The folder reader behind /files; see folder_listing.h.
#include "fs/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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
// Children per stat thread, and the most threads one listing takes: below a few thousand
// children a thread costs more than it saves; four keep one big folder from taking every core.
constexpr std::size_t kChildrenPerStatThread = 4000;
constexpr std::size_t kMaxStatThreads = 4;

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
  std::vector<Child> children;
  while (const dirent* d = readdir(dir.get())) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    children.push_back({name, d->d_type == DT_LNK || d->d_type == DT_UNKNOWN});
  }
  // One statx per child is nearly all of a big folder's time, spent in the kernel's name
  // lookups, which run side by side: a large folder is stat-ed on several threads.
  auto stat_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Child& c = children[i];
      c.stat_ok = statx(fd, c.name.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                        &c.st) == 0;
    }
  };
  const std::size_t threads =
      std::clamp<std::size_t>(children.size() / kChildrenPerStatThread, 1, kMaxStatThreads);
  if (threads == 1) {
    stat_range(0, children.size());
  } else {
    std::vector<std::thread> workers;
    const std::size_t step = (children.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
      workers.emplace_back(stat_range, t * step, std::min(children.size(), (t + 1) * step));
    }
    stat_range(0, std::min(children.size(), step));
    for (auto& w : workers) w.join();
  }

  std::vector<FileEntry> out;
  out.reserve(children.size());
  for (Child& c : children) {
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

EncodedListing::EncodedListing(std::vector<FileEntry> entries, Encoding encoding)
    : entries_(std::move(entries)), encoder_(encoding) {}

std::string EncodedListing::next() {
  if (finished_) return {};
  std::string json;
  json.reserve(kEntriesPerPiece * 256);
  if (next_ == 0) json += "{\"files\":[";
  const std::size_t piece = next_ == 0 ? kEntriesInFirstPiece : kEntriesPerPiece;
  std::size_t end = std::min(entries_.size(), next_ + piece);
  for (; next_ < end; ++next_) {
    if (next_) json += ',';
    append_json(json, entries_[next_]);
  }
  // Each piece is flushed, so the reader can use it before the next one is written.
  if (next_ < entries_.size()) return encoder_.feed_and_flush(json);
  json += "]}";
  finished_ = true;
  std::string last = encoder_.feed(json);
  return last + encoder_.finish();
}

}  // namespace tlv::server::files
