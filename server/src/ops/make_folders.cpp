// /mkdirs: every missing folder made in turn, and removed again when a later one fails.
#include "ops/make_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>
#include <string>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "ops/fs_copy.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// The folders made so far; removed again on destruction unless committed.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    if (committed_) return;
    // Deepest first, because rmdir takes only empty folders: after x and x/y were made, x/y must
    // go before x. A folder that has gained other content meanwhile is refused by rmdir and stays.
    for (const fs::path& folder : std::views::reverse(folders_)) ::rmdir(folder.c_str());
  }
  void made_folder(const fs::path& folder) { folders_.push_back(folder); }
  void commit() { committed_ = true; }

 private:
  std::vector<fs::path> folders_;
  bool committed_ = false;
};

void make_missing_folders(const fs::path& folder, MadeFolders& made) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        throw conflict(prefix.generic_string() + " is a file, so no folder can be made there.");
      }
      continue;
    }
    // The umask narrows 0777. A name that appeared since the lstat fails here with EEXIST and ends
    // the walk as a conflict.
    if (::mkdir(prefix.c_str(), 0777) != 0) throw_system_error(errno, "create", prefix);
    // Noted only after mkdir succeeded, so the rollback leaves folders that were there before
    // alone.
    made.made_folder(prefix);
  }
}

}  // namespace

void make_folders(const fs::path& folder) {
  struct stat st {};
  // Needed because make_missing_folders passes over existing folders and would report success
  // without making anything.
  if (::lstat(folder.c_str(), &st) == 0) {
    throw conflict(folder.generic_string() + " already exists.");
  }
  MadeFolders made;
  make_missing_folders(folder, made);
  sync_folder(folder.parent_path());
  made.commit();
}

}  // namespace tlv::server::ops
