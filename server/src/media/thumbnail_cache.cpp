// Disk cache of thumbnails: file format, start-up scan, lookup, atomic store and LRU eviction.
// A file holds "TLVTHMB1", the key length (4 bytes, little-endian), the key, the MIME type
// length (1 byte), the MIME type and the encoded picture; the key inside guards against a
// digest collision.
#include "thumbnail_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace tlv::server::media {
namespace fs = std::filesystem;
namespace {

constexpr char kMagic[] = "TLVTHMB1";
constexpr std::size_t kMagicBytes = sizeof(kMagic) - 1;
constexpr const char* kSuffix = ".thumb";
// A hit refreshes the file time at most this often: the time only orders entries after a
// restart, and a write per hit would cost a system call on every cached thumbnail.
constexpr auto kTouchInterval = std::chrono::minutes(10);

std::string header_of(const std::string& key, const std::string& mime) {
  std::string h(kMagic, kMagicBytes);
  const auto n = static_cast<std::uint32_t>(key.size());
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  h += key;
  h.push_back(static_cast<char>(mime.size()));
  h += mime;
  return h;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  in.seekg(0, std::ios::end);
  const std::streamoff n = in.tellg();
  if (n < 0) return std::nullopt;
  data.resize(static_cast<std::size_t>(n));
  in.seekg(0);
  if (!in.read(data.data(), n)) return std::nullopt;
  return data;
}

bool write_all(int fd, const std::string& header, const std::string& bytes) {
  for (const std::string* part : {&header, &bytes}) {
    const char* at = part->data();
    std::size_t left = part->size();
    while (left > 0) {
      const ssize_t n = ::write(fd, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

//! False when the system has no unnamed files here or the name is taken already (the caller
//! then writes a named temporary file and renames it over).
bool write_unnamed_then_link(const fs::path& target, const std::string& header,
                             const std::string& bytes) {
#if defined(O_TMPFILE)
  const int fd = ::open(target.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool linked = false;
  if (write_all(fd, header, bytes)) {
    // linkat's AT_EMPTY_PATH needs a privilege; the descriptor's /proc name does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  ::close(fd);  // an unlinked file goes with its descriptor, and nothing is left behind
  return linked;
#else
  (void)target;
  (void)header;
  (void)bytes;
  return false;
#endif
}

//! The portable way: a named temporary file (removed at start-up should a crash leave it).
bool write_temporary_then_rename(const fs::path& tmp, const fs::path& target,
                                 const std::string& header, const std::string& bytes) {
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  // Renamed outside the cache's lock: every lookup takes it, and the rename is a directory
  // update that waits for the other writers'. An eviction of the same name meanwhile (possible
  // only when an entry is replaced) at worst leaves the entry without its file, which the next
  // lookup drops.
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

std::string ThumbnailCache::digest(const std::string& key) {
  // FNV-1a, 64 bits: names spread evenly and a collision is caught by the key stored inside.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = kHex[h & 0xF];
  return out;
}

ThumbnailCache::ThumbnailCache(fs::path dir, std::uint64_t max_bytes, std::uint64_t memory_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes), memory_bytes_(memory_bytes) {
  fs::create_directories(dir_);
  struct Found {
    std::string name;
    std::uint64_t bytes;
    fs::file_time_type time;
  };
  std::vector<Found> found;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) continue;
    const fs::path& p = e.path();
    if (p.extension() != kSuffix) {
      if (p.extension() == ".tmp") fs::remove(p, ec);  // left by a write that never finished
      continue;
    }
    const std::uint64_t bytes = e.file_size(ec);
    if (ec) continue;
    const fs::file_time_type t = e.last_write_time(ec);
    if (ec) continue;
    found.push_back({p.stem().string(), bytes, t});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.time > b.time; });
  std::lock_guard lock(mu_);
  for (const Found& f : found) {
    recency_.push_back(f.name);
    entries_[f.name] = {f.bytes, std::prev(recency_.end()), std::chrono::steady_clock::now()};
    total_ += f.bytes;
  }
  evict_locked();
}

fs::path ThumbnailCache::file_of(const std::string& name) const { return dir_ / (name + kSuffix); }

std::optional<CachedThumbnail> ThumbnailCache::get(const std::string& key) {
  const std::string name = digest(key);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    touch_locked(it->second, name);
    auto hot = hot_.find(name);
    if (hot != hot_.end() && hot->second.key == key) {
      hot_recency_.splice(hot_recency_.begin(), hot_recency_, hot->second.recency);
      return hot->second.thumb;
    }
  }
  std::optional<std::string> data = read_file(file_of(name));
  const std::string header_start = header_of(key, "");
  if (!data || data->size() < header_start.size() ||
      data->compare(0, header_start.size() - 1, header_start, 0, header_start.size() - 1) != 0) {
    std::lock_guard lock(mu_);
    if (!data) drop_locked(name);
    return std::nullopt;
  }
  const std::size_t mime_len = static_cast<unsigned char>((*data)[header_start.size() - 1]);
  if (data->size() < header_start.size() + mime_len) return std::nullopt;
  CachedThumbnail out;
  out.mime = data->substr(header_start.size(), mime_len);
  data->erase(0, header_start.size() + mime_len);
  out.bytes = std::make_shared<const std::string>(std::move(*data));
  std::lock_guard lock(mu_);
  if (entries_.count(name) != 0) remember_locked(name, key, out);
  return out;
}

void ThumbnailCache::put(const std::string& key, const std::string& mime,
                         const std::string& bytes) {
  const std::string name = digest(key);
  const std::string header = header_of(key, mime);
  std::uint64_t serial;
  {
    std::lock_guard lock(mu_);
    serial = ++temp_counter_;
  }
  // Written unnamed and linked in when complete where the system can (Linux, O_TMPFILE): one
  // directory update instead of a create and a rename, which is what concurrent writers queue on.
  if (!write_unnamed_then_link(file_of(name), header, bytes) &&
      !write_temporary_then_rename(dir_ / (name + "." + std::to_string(serial) + ".tmp"),
                                   file_of(name), header, bytes)) {
    return;
  }
  std::lock_guard lock(mu_);
  const std::uint64_t size = header.size() + bytes.size();
  auto it = entries_.find(name);
  if (it != entries_.end()) {
    total_ -= it->second.bytes;
    it->second.bytes = size;
    recency_.splice(recency_.begin(), recency_, it->second.recency);
  } else {
    recency_.push_front(name);
    entries_[name] = {size, recency_.begin(), std::chrono::steady_clock::now()};
  }
  total_ += size;
  remember_locked(name, key, {std::make_shared<const std::string>(bytes), mime});
  evict_locked();
}

void ThumbnailCache::touch_locked(Entry& e, const std::string& name) {
  if (e.recency != recency_.begin()) recency_.splice(recency_.begin(), recency_, e.recency);
  const auto now = std::chrono::steady_clock::now();
  if (now - e.touched < kTouchInterval) return;
  e.touched = now;
  std::error_code ec;
  fs::last_write_time(file_of(name), fs::file_time_type::clock::now(), ec);
}

void ThumbnailCache::remember_locked(const std::string& name, const std::string& key,
                                     CachedThumbnail thumb) {
  forget_locked(name);
  const std::uint64_t size = thumb.bytes->size();
  if (size > memory_bytes_) return;
  hot_recency_.push_front(name);
  hot_.emplace(name, Hot{key, std::move(thumb), hot_recency_.begin()});
  hot_total_ += size;
  while (hot_total_ > memory_bytes_) forget_locked(hot_recency_.back());
}

void ThumbnailCache::forget_locked(const std::string& name) {
  auto it = hot_.find(name);
  if (it == hot_.end()) return;
  hot_total_ -= it->second.thumb.bytes->size();
  hot_recency_.erase(it->second.recency);
  hot_.erase(it);
}

void ThumbnailCache::evict_locked() {
  while (total_ > max_bytes_ && !recency_.empty()) {
    const std::string name = recency_.back();
    std::error_code ec;
    fs::remove(file_of(name), ec);
    drop_locked(name);
  }
}

void ThumbnailCache::drop_locked(const std::string& name) {
  forget_locked(name);
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  total_ -= it->second.bytes;
  recency_.erase(it->second.recency);
  entries_.erase(it);
}

std::uint64_t ThumbnailCache::total_bytes() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::size_t ThumbnailCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace tlv::server::media
