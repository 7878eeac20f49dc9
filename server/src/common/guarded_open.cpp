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
std::vector<Identity> own_identities() {
  std::lock_guard lock(own_mu);
  std::vector<Identity> out;
  out.reserve(own_paths().size());
  for (const fs::path& own : own_paths()) {
    struct stat o {};
    if (::stat(own.c_str(), &o) == 0) out.push_back({o.st_dev, o.st_ino});
  }
  return out;
}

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

int open_for_reading(const fs::path& path, FinalLink links) {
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
  return fd;
}

std::optional<fs::path> find_own_file_within(const fs::path& root) {
  const std::vector<Identity> own = own_identities();
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return std::nullopt;
  if (is_among(st, own)) return root;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0 && is_among(st, own)) return it->path();
  }
  return std::nullopt;
}

}  // namespace tlv::server
