// Turns the paths of a /zip request into archive entries: every file found and sized before the
// first byte goes out, each named by its base name, repeated names numbered. Called by
// ops_routes.cpp; zip_stream.cpp writes the entries.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace tlv::server::ops {

struct ZipEntry {
  std::filesystem::path source;
  std::string name;  // inside the archive, "/"-separated, UTF-8
};

//! One entry per file; a folder adds the files below it as "<folder name>/<relative path>"
//! (symbolic links and special files inside it are left out, never followed). Throws ApiError
//! 404 naming every path that does not exist, 400 for one that is neither file nor folder.
std::vector<ZipEntry> collect_zip_entries(const std::vector<std::filesystem::path>& paths);

//! Hands out entry names unique within one archive, compared ignoring ASCII case (as Windows
//! and macOS unpack them): "a.png", then "a (2).png", "a (3).png".
class EntryNamer {
 public:
  std::string take(const std::string& name);

 private:
  std::unordered_set<std::string> folded_;  // lower-cased names handed out so far
};

}  // namespace tlv::server::ops
