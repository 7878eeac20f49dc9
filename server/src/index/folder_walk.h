// The first step of an update: which folders under the scanned roots differ from the index
// (new, or modified since their last scan) and which indexed folders are gone. One stat per
// folder: the pictures of an unchanged folder are not looked at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/database.h"

namespace tlv::server::index {

//! A folder whose contents may differ from the index: new, or modified since its last scan.
struct ChangedFolder {
  std::string path;
  std::int64_t mtime_ns = 0;
  std::int64_t id = 0;             // 0 when the index has never seen it
  std::vector<std::string> files;  // names of the pictures in it
};

struct WalkResult {
  std::vector<ChangedFolder> changed;
  std::vector<std::int64_t> vanished;  // folder ids gone from disk or no longer covered
  std::vector<std::string> vanished_paths;
  bool expired() const { return !changed.empty() || !vanished.empty(); }
};

struct ScanRequest {
  std::vector<std::string> roots;  // scan_roots()
  std::string exclude;             // the data folder: its thumbnail cache is no library
  bool full = false;               // rebuild: read every picture again
};

//! Compares the folders on disk with the folder table. `db` may be any connection.
WalkResult walk(Database& db, const ScanRequest& req);

//! `dir` + "/" + `name` (no second slash when `dir` ends in one).
std::string join_path(const std::string& dir, std::string_view name);

}  // namespace tlv::server::index
