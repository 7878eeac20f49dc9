// FileEntry, one file or folder as /files lists it, and the JSON writer for a whole listing.
// Used by the folder listing (fs/folder_listing.cpp); the text forms of time and size are in
// fs/entry_text.h, shared with the search results.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "fs/entry_text.h"

namespace tlv::server::files {

struct FileEntry {
  std::string name;      // base name
  std::string fullpath;  // absolute, "/" as separator
  bool is_dir = false;   // "dir" or "file"
  std::time_t modified = 0;
  std::time_t created = 0;  // birth time where the file system keeps one, else change time
  std::uint64_t bytes = 0;
  bool is_under_scanned_path = false;
};

//! Appends `text` as a JSON string (quoted, escaped; bytes that are not UTF-8 in
//! the form of common/name_bytes.h).
void append_json_string(std::string& out, std::string_view text);

//! Appends one entry as a JSON object with the fields name, fullpath, type, date,
//! created_time, bytes, size and is_under_scanned_path.
void append_json(std::string& out, const FileEntry& entry);

}  // namespace tlv::server::files
