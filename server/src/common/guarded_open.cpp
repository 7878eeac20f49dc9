// The guarded open and the server's own files; see guarded_open.h.
#include "common/guarded_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace tlv::server {

namespace fs = std::filesystem;

namespace {

std::mutex own_mu;
std::vector<fs::path>& own_paths() {
  static std::vector<fs::path> paths;
  return paths;
}

struct Identity {
  dev_t dev;
  ino_t ino;
};

//! The device and inode of each own file as it is now: the database's companions come and go
//! and are recreated under new inodes, so they are looked up at each use, not once.
std::vector<Identity> own_identities(bool* some_hard_linked = nullptr,
                                     std::vector<fs::path>* resolved = nullptr) {
  std::lock_guard lock(own_mu);
  std::vector<Identity> out;
  out.reserve(own_paths().size());
  for (const fs::path& own : own_paths()) {
    struct stat o {};
    if (::stat(own.c_str(), &o) != 0) continue;
    out.push_back({o.st_dev, o.st_ino});
    if (some_hard_linked != nullptr && !S_ISDIR(o.st_mode) && o.st_nlink > 1) {
      *some_hard_linked = true;
    }
    if (resolved != nullptr) {
      std::error_code ec;
      fs::path real = fs::canonical(own, ec);
      resolved->push_back(ec ? fs::absolute(own, ec).lexically_normal() : real);
    }
  }
  return out;
}

//! `inner` equals `outer` or lies below it, component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  const std::string& in = inner.native();
  std::string out = outer.native();
  if (in == out) return true;
  if (out.empty() || out.back() != '/') out += '/';
  return in.starts_with(out);
}

std::optional<fs::path> walk_for(const fs::path& root, const std::vector<Identity>& own);

bool is_among(const struct stat& st, const std::vector<Identity>& own) {
  for (const Identity& o : own) {
    if (o.dev == st.st_dev && o.ino == st.st_ino) return true;
  }
  return false;
}

}  // namespace

void protect_own_file(const fs::path& path) {
  std::lock_guard lock(own_mu);
  own_paths().push_back(path);
}

bool is_own_file(const struct stat& st) { return is_among(st, own_identities()); }

int open_for_reading(const fs::path& path, FinalLink links, struct stat* status) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == FinalLink::kRefuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat st {};
  int refusal = 0;
  if (::fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = EINVAL;
  } else if (st.st_nlink > 1 && is_own_file(st)) {
    // A file with one name is reached only by that name, which the path guard refuses for the
    // server's own files already; a second name (a hard link) is what must be caught here.
    refusal = EACCES;
  }
  if (refusal != 0) {
    ::close(fd);
    errno = refusal;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (status != nullptr) *status = st;
  return fd;
}

std::optional<fs::path> find_own_file_within(const fs::path& root) {
  const std::vector<Identity> own = own_identities();
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return std::nullopt;
  if (is_among(st, own)) return root;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  return walk_for(root, own);
}

std::optional<OwnFileFound> find_own_file_among(const std::vector<fs::path>& roots) {
  bool some_hard_linked = false;
  std::vector<fs::path> own_resolved;
  const std::vector<Identity> own = own_identities(&some_hard_linked, &own_resolved);
  for (const fs::path& root : roots) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) continue;
    if (is_among(st, own)) return OwnFileFound{root, root};
    if (!S_ISDIR(st.st_mode)) continue;
    bool may_hold = some_hard_linked;
    if (!may_hold) {
      std::error_code ec;
      fs::path real = fs::canonical(root, ec);
      if (ec) real = root;
      for (const fs::path& o : own_resolved) may_hold = may_hold || lies_within(o, real);
    }
    if (!may_hold) continue;
    if (auto found = walk_for(root, own)) return OwnFileFound{root, *found};
  }
  return std::nullopt;
}

namespace {

std::optional<fs::path> walk_for(const fs::path& root, const std::vector<Identity>& own) {
  struct stat st {};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0 && is_among(st, own)) return it->path();
  }
  return std::nullopt;
}

}  // namespace

}  // namespace tlv::server
