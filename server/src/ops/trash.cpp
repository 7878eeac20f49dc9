// The freedesktop.org trash specification, the parts a file manager relies on to restore: the
// .trashinfo (percent-encoded Path, local DeletionDate) beside a same-named entry in files/, and
// the choice of trash by file system (home trash, else the top folder's shared or own trash).
#include "ops/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/errors.h"
#include "ops/fs_copy.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// Numbered names tried when a name is taken in the trash already ("a.png", "a.2.png", ...):
// far more than any trash holds of one name; past it the trash is treated as unusable.
constexpr int kMaxNameTries = 10000;

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The device of `p`, or of its nearest existing ancestor.
std::optional<dev_t> device_of_nearest(fs::path p) {
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

bool make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) return true;
  fs::path parent = folder.parent_path();
  if (!fs::exists(fs::symlink_status(parent, ec)) && !make_private_folder(parent)) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::optional<TrashDir> usable(const fs::path& root, dev_t device) {
  TrashDir trash{root / "files", root / "info"};
  if (!make_private_folder(trash.files) || !make_private_folder(trash.info)) return std::nullopt;
  if (device_of(trash.files) != device || device_of(trash.info) != device) return std::nullopt;
  if (::access(trash.files.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  if (::access(trash.info.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return trash;
}

fs::path home_trash_root() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return fs::path(data_home) / "Trash";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return fs::path(home) / ".local/share/Trash";
}

// The highest folder above `path` on the same device: the file system's top folder.
fs::path top_folder(const fs::path& path, dev_t device) {
  fs::path top = path.parent_path();
  while (top.has_relative_path()) {
    fs::path up = top.parent_path();
    if (device_of(up) != device) break;
    top = up;
  }
  return top;
}

std::optional<TrashDir> top_folder_trash(const fs::path& top, dev_t device) {
  const std::string uid = std::to_string(::getuid());
  // A shared .Trash counts only when it is a real folder with the sticky bit (else anyone could
  // have planted it to read what others delete).
  struct stat st {};
  fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    if (auto trash = usable(shared / uid, device)) return trash;
  }
  fs::path own = top / (".Trash-" + uid);
  if (::lstat(own.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())) {
    return std::nullopt;
  }
  return usable(own, device);
}

std::string percent_encoded(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string local_deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string numbered(const fs::path& name, int n) {
  if (n == 1) return name.string();
  fs::path stem = name.stem();
  return stem.string() + "." + std::to_string(n) + name.extension().string();
}

void write_all(int fd, const std::string& text, const fs::path& where) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_system_error(errno, "write", where);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<TrashDir> trash_for(const fs::path& path) {
  auto device = device_of(path);
  if (!device) return std::nullopt;
  fs::path home = home_trash_root();
  if (!home.empty() && device_of_nearest(home) == device) {
    if (auto trash = usable(home, *device)) return trash;
  }
  return top_folder_trash(top_folder(path, *device), *device);
}

TrashedEntry move_to_trash(const fs::path& path, const TrashDir& trash) {
  const std::string contents = "[Trash Info]\nPath=" + percent_encoded(path.string()) +
                               "\nDeletionDate=" + local_deletion_date() + "\n";
  const fs::path name = path.filename();
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string entry = numbered(name, n);
    fs::path info = trash.info / (entry + ".trashinfo");
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw_system_error(errno, "create", info);
    try {
      write_all(fd, contents, info);
    } catch (...) {
      ::close(fd);
      ::unlink(info.c_str());
      throw;
    }
    ::close(fd);
    fs::path file = trash.files / entry;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
      return {path, file, info};
    }
    int err = errno;
    ::unlink(info.c_str());
    if (err == EEXIST) continue;  // an entry without its .trashinfo holds the name
    throw_system_error(err, "move to the trash", path);
  }
  throw internal_error("The trash holds too many entries named " + name.string() + ".");
}

void restore_from_trash(const TrashedEntry& entry) {
  if (!rename_exclusive(entry.file, entry.original)) {
    throw internal_error("Could not restore " + entry.original.generic_string() +
                         ": the trash is on another drive.");
  }
  ::unlink(entry.info.c_str());
}

}  // namespace tlv::server::ops
