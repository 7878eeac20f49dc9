// The one way the server opens a file to read on a client's behalf (pictures, captions, files
// served, zipped or copied), and the record of the server's own files that no request may
// reach, recognised by device and inode so that a hard link to them counts as them. Used by the
// metadata readers, /file, /zip and the file operations; filled by the app at start-up.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace tlv::server {

//! Marks a file or folder (which need not exist yet) as one of the server's own. Process-wide:
//! every server of the process refuses every server's files. Called at start-up.
void protect_own_file(const std::filesystem::path& path);

//! True when the file `st` describes is one of the server's own files or folders.
bool is_own_file(const struct stat& st);

enum class FinalLink {
  kFollow,  // a picture may be a link to one elsewhere (its target was checked by the guard)
  kRefuse,  // a caption found beside a picture must be a file there, not a link elsewhere
};

//! Opens `path` read-only: without blocking (a FIFO or device cannot hang the open), regular
//! files only, never one of the server's own. Returns the descriptor (blocking again, close-on-
//! exec), or -1 with errno: ELOOP for a refused link, EINVAL for what is no regular file (EISDIR
//! for a folder), EACCES for the server's own file, or the open's own error. `st`, when given,
//! receives the file's status as the open found it.
int open_for_reading(const std::filesystem::path& path, FinalLink links, struct stat* st = nullptr);

//! The first of the server's own files or folders in the tree at `root` (`root` included,
//! links not followed), if any: a folder-level ZIP, copy, move or delete must not take it along.
std::optional<std::filesystem::path> find_own_file_within(const std::filesystem::path& root);

//! The first root of `roots` that is or holds one of the server's own files, with that file:
//! find_own_file_within for every root of one request, the own files looked up once. A folder
//! is walked only when it can hold one: when an own file lies below it by path, or an own file
//! has a second name (a hard link) that could be anywhere on its drive.
struct OwnFileFound {
  std::filesystem::path root;
  std::filesystem::path own;
};
std::optional<OwnFileFound> find_own_file_among(const std::vector<std::filesystem::path>& roots);

}  // namespace tlv::server
