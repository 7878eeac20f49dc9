// The walk of an update (see folder_walk.h): the folders under the roots, depth first, each
// compared with the folder table by its modification time; only folders that differ are listed
// (their pictures are compared by size and time in scanner.cpp).
#include "index/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "index/picture_reader.h"
#include "index/picture_store.h"
#include "index/scan_roots.h"

namespace tlv::server::index {
namespace {

std::optional<std::int64_t> dir_mtime(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_TYPE, &sx) != 0) return {};
  if (!S_ISDIR(sx.stx_mode)) return {};
  return static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
}

// Lists a folder: picture names into `files`, sub-folders (not followed through links) into
// `dirs`. An unreadable folder lists as empty.
void list_folder(const std::string& dir, std::vector<std::string>& files,
                 std::vector<std::string>& dirs) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st {};
      // A link to a folder is not followed (cycles); a link to a picture is indexed.
      bool link = type == DT_LNK;
      if (::stat(join_path(dir, name).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (link) continue;
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else {
        continue;
      }
    }
    if (type == DT_DIR) {
      dirs.push_back(join_path(dir, name));
    } else if (type == DT_REG && is_indexed_picture(name)) {
      files.emplace_back(name);
    }
  }
  closedir(d);
}

}  // namespace

std::string join_path(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

WalkResult walk(Database& db, const ScanRequest& req) {
  struct Known {
    std::int64_t id;
    std::optional<std::int64_t> mtime;
  };
  std::unordered_map<std::string, Known> known;
  std::unordered_map<std::string, std::vector<std::string>> children;
  {
    auto st = db.prepare("SELECT id, path, mtime_ns FROM folder");
    while (st.step()) {
      std::string path(st.text(1));
      Known k{st.int64(0), st.is_null(2) ? std::nullopt : std::optional(st.int64(2))};
      std::string parent = std::filesystem::path(path).parent_path().generic_string();
      children[parent].push_back(path);
      known.emplace(std::move(path), k);
    }
  }
  WalkResult out;
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack(req.roots.rbegin(), req.roots.rend());
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    if (!req.exclude.empty() && (dir == req.exclude || is_inside(dir, req.exclude))) continue;
    if (!seen.insert(dir).second) continue;
    auto mtime = dir_mtime(dir);
    if (!mtime) {
      seen.erase(dir);
      continue;
    }
    auto k = known.find(dir);
    // A folder whose time is unchanged has gained, lost or replaced no entry, so its pictures
    // are not looked at one by one (a picture rewritten in place is found by a full check).
    if (!req.full && k != known.end() && k->second.mtime == mtime) {
      if (auto c = children.find(dir); c != children.end()) {
        stack.insert(stack.end(), c->second.begin(), c->second.end());
      }
      continue;
    }
    ChangedFolder changed{dir, *mtime, k == known.end() ? 0 : k->second.id, {}};
    std::vector<std::string> dirs;
    list_folder(dir, changed.files, dirs);
    std::sort(dirs.begin(), dirs.end(), std::greater<>());
    stack.insert(stack.end(), dirs.begin(), dirs.end());
    out.changed.push_back(std::move(changed));
  }
  for (const auto& [path, k] : known) {
    if (!seen.contains(path)) {
      out.vanished.push_back(k.id);
      out.vanished_paths.push_back(path);
    }
  }
  return out;
}

}  // namespace tlv::server::index
