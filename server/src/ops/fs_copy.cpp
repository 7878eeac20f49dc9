// Exclusive copies (O_EXCL, mkdir, symlink: never onto an existing name) with fsync, and the
// no-replace rename. The plan in file_plan.cpp has already checked names; these calls keep that
// promise even when something else creates the same name in between.
#include "ops/fs_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/guarded_open.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// Bytes asked of copy_file_range (or read/write) per call: large enough that a picture of a few
// megabytes goes in one or two calls, small enough for a stack-free heap buffer in the fallback.
constexpr size_t kCopyChunk = 1 << 20;

// Owns one descriptor; a negative value stands for a failed open. Callers test it straight after
// construction, while errno still holds the reason.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Removes what a copy created unless the copy finished.
class RemoveOnFailure {
 public:
  // Construct it only after the create call has succeeded: armed earlier, a failure with EEXIST
  // would delete the entry that already had the name.
  explicit RemoveOnFailure(fs::path path) : path_(std::move(path)) {}
  RemoveOnFailure(const RemoveOnFailure&) = delete;
  RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
  ~RemoveOnFailure() {
    if (armed_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  void dismiss() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// Starts at the current offsets and runs to the end of the input, so the size taken at the stat
// does not limit it.
void copy_bytes_by_read(int in, int out, const fs::path& from, const fs::path& to) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_system_error(errno, "read", from);
    if (n == 0) return;
    // A write may take less than asked: with 1048576 bytes read and 300000 taken, the next round
    // offers the remaining 748576.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw_system_error(errno, "write", to);
      written += w;
    }
  }
}

// Copies `size` bytes (the size at the stat), or to the end if the file is shorter by then.
void copy_bytes(int in, int out, const fs::path& from, const fs::path& to, off_t size) {
  bool first = true;
  for (off_t done = 0; done < size;) {
    // Null offsets make the kernel advance both descriptors' own positions, so each call continues
    // where the last one ended. A file of 1500000 bytes takes two calls, 1048576 and then 451424.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors say that the call cannot serve this pair of files, so plain reads and writes
    // take over. Once a chunk has gone through, the same errors count as real failures.
    if (n < 0 && first &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      copy_bytes_by_read(in, out, from, to);
      return;
    }
    if (n < 0) throw_system_error(errno, "copy", from);
    if (n == 0) return;
    done += n;
    first = false;
  }
}

// The order matters: times are set after the bytes, since writing changes them, and fsync comes
// after both so that it covers them. Only then is the cleanup dismissed; a throw before that
// removes the partial file.
void copy_file(const fs::path& from, const fs::path& to, const struct stat& st, bool flush) {
  UniqueFd in(open_for_reading(from, FinalLink::kRefuse));
  if (!in) throw_system_error(errno, "open", from);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out) throw_system_error(errno, "create", to);
  RemoveOnFailure cleanup(to);
  copy_bytes(in.get(), out.get(), from, to, st.st_size);
  const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times.data()) != 0) throw_system_error(errno, "set the time of", to);
  if (flush && ::fsync(out.get()) != 0) throw_system_error(errno, "flush", to);
  cleanup.dismiss();
}

// Copies the link's text without following it, so a dangling link copies too, and a relative
// target is resolved from the new place.
void copy_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path target = fs::read_symlink(from, ec);
  if (ec) throw_system_error(ec.value(), "read the link", from);
  if (::symlink(target.c_str(), to.c_str()) != 0) throw_system_error(errno, "create", to);
}

void copy_tree(const fs::path& from, const fs::path& to, bool flush);

void copy_folder(const fs::path& from, const fs::path& to, const struct stat& st, bool flush) {
  // Created owner-only while it fills, given its own mode once complete.
  if (::mkdir(to.c_str(), 0700) != 0) throw_system_error(errno, "create", to);
  // A failure on any entry inside removes the whole new folder, including entries already copied
  // in full.
  RemoveOnFailure cleanup(to);
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    copy_tree(it->path(), to / it->path().filename(), flush);
  }
  if (ec) throw_system_error(ec.value(), "read the folder", from);
  // Must follow the filling: a source mode such as 0555 would stop an ordinary user from creating
  // entries in the new folder. Unlike mkdir, chmod is not narrowed by the umask.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
    throw_system_error(errno, "set the mode of", to);
  // Set after the last entry, because each entry created inside changes the folder's modification
  // time.
  const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times.data(), 0) != 0) {
    throw_system_error(errno, "set the time of", to);
  }
  if (flush) sync_folder(to);
  cleanup.dismiss();
}

// Looks with lstat, so a link to a folder is copied as a link and the recursion never descends
// through it.
void copy_tree(const fs::path& from, const fs::path& to, bool flush) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) throw_system_error(errno, "read", from);
  if (S_ISREG(st.st_mode)) {
    copy_file(from, to, st, flush);
  } else if (S_ISDIR(st.st_mode)) {
    copy_folder(from, to, st, flush);
  } else if (S_ISLNK(st.st_mode)) {
    copy_link(from, to);
  } else {
    throw bad_request(from.generic_string() +
                      " is neither a file nor a folder (a device, pipe or socket) and cannot be "
                      "copied or moved to another drive.");
  }
}

}  // namespace

// Never returns normally. The error number is passed in by value because building the message may
// change errno.
void throw_system_error(int err, const char* action, const fs::path& path) {
  std::string where = path.generic_string();
  if (err == EEXIST) throw conflict(where + " already exists; nothing was overwritten.");
  std::string sentence =
      std::string("Could not ") + action + " " + where + ": " + std::strerror(err) + ".";
  throw error_from_errno(err, sentence);
}

void copy_unflushed(const fs::path& from, const fs::path& to) { copy_tree(from, to, false); }

void copy_exclusive(const fs::path& from, const fs::path& to) {
  copy_tree(from, to, true);
  // The new name is recorded in the parent folder, which flushing the entry itself does not cover.
  sync_folder(to.parent_path());
}

OpenFolders::~OpenFolders() {
  for (const Slot& slot : slots_) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
}

// Splits "/a/b/c.png" into a descriptor for "/a/b" and the name "c.png", reusing an open folder
// when a slot has it. The name points into the text of `path`, which must outlive the result; the
// descriptor stays owned by the slot.
OpenFolders::Located OpenFolders::locate(const fs::path& path) {
  const std::string& text = path.native();
  const size_t cut = text.rfind('/');
  if (cut == std::string::npos || cut + 1 == text.size()) return {AT_FDCWD, text.c_str()};
  const std::string_view folder(text.data(), cut == 0 ? 1 : cut);
  const char* name = text.c_str() + cut + 1;
  for (const Slot& slot : slots_) {
    if (slot.fd >= 0 && slot.folder == folder) return {slot.fd, name};
  }
  Slot& slot = slots_[next_];
  next_ = (next_ + 1) % std::size(slots_);
  if (slot.fd >= 0) ::close(slot.fd);
  slot.folder.assign(folder);
  slot.fd = ::open(slot.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // With the whole path instead, the caller's own system call still runs and reports the real
  // error.
  if (slot.fd < 0) return {AT_FDCWD, text.c_str()};
  return {slot.fd, name};
}

// An open descriptor follows a folder that is moved, so a kept slot would lead the old path to the
// new place. Forgetting "/a/b" drops "/a/b" and "/a/b/c" but keeps "/a/bc", whose next character
// is not a slash.
void OpenFolders::forget(const fs::path& path) {
  const std::string& gone = path.native();
  for (Slot& slot : slots_) {
    if (slot.fd < 0 || !slot.folder.starts_with(gone)) continue;
    if (slot.folder.size() == gone.size() || slot.folder[gone.size()] == '/') {
      ::close(slot.fd);
      slot.fd = -1;
      slot.folder.clear();
    }
  }
}

// Returns false, with nothing changed, when the two paths are on different file systems, leaving
// the caller to copy and remove. Other failures throw.
bool rename_exclusive(const fs::path& from, const fs::path& to, OpenFolders* folders) {
  OpenFolders::Located a{AT_FDCWD, from.c_str()};
  OpenFolders::Located b{AT_FDCWD, to.c_str()};
  if (folders != nullptr) {
    a = folders->locate(from);
    b = folders->locate(to);
  }
  if (::renameat2(a.folder, a.name, b.folder, b.name, RENAME_NOREPLACE) == 0) {
    if (folders != nullptr) folders->forget(from);
    return true;
  }
  int err = errno;
  if (err == EXDEV) return false;
  if (err == EINVAL) {
    // The file system does not know RENAME_NOREPLACE: check, then rename (a narrow window).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) throw_system_error(EEXIST, "move", to);
    if (::rename(from.c_str(), to.c_str()) == 0) {
      if (folders != nullptr) folders->forget(from);
      return true;
    }
    err = errno;
    if (err == EXDEV) return false;
  }
  throw_system_error(err, "move", from);
}

bool same_file_system(const fs::path& a, const fs::path& b) {
  // Climbs to the nearest existing ancestor, so a destination not yet created counts as its future
  // parent's file system: "/m/new" is judged by "/m" when only that exists.
  auto device_of = [](fs::path p) -> dev_t {
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
      if (!p.has_relative_path()) return 0;
      p = p.parent_path();
    }
    return st.st_dev;
  };
  return device_of(a) == device_of(b);
}

// An entry already gone counts as removed, so repeating a removal is harmless. Failures are
// reported through `ec`.
void remove_entry(const fs::path& path, std::error_code& ec, OpenFolders* folders) {
  ec.clear();
  OpenFolders::Located at{AT_FDCWD, path.c_str()};
  if (folders != nullptr) at = folders->locate(path);
  // Most entries are files: one unlink, without the look at the type that remove_all takes.
  if (::unlinkat(at.folder, at.name, 0) == 0 || errno == ENOENT) return;
  // Unlinking a folder gives EISDIR on Linux and EPERM under POSIX. EPERM can also be a true
  // refusal, which remove_all then meets again and reports.
  if (errno != EISDIR && errno != EPERM) {
    ec.assign(errno, std::generic_category());
    return;
  }
  if (folders != nullptr) folders->forget(path);
  fs::remove_all(path, ec);
}

// Best effort: a failed open or fsync is ignored and does not fail the copy. The folder is opened
// for reading because fsync rejects an O_PATH descriptor.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace tlv::server::ops
