// Copies a file, a folder tree or a symbolic link to a name that must not exist yet, flushing every
// file to disk before it returns (a move across file systems removes its source only after that),
// and a few other POSIX helpers of the file operations. Used by file_plan.cpp and file_jobs.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tlv::server::ops {

//! Copies `from` to `to` keeping modes and modification times; a symbolic link is copied as a
//! link, never followed. Throws ApiError: 409 when `to` exists, 400 for a special file (device,
//! pipe, socket) anywhere in the tree, 403/500 for what the system refuses. On a throw,
//! everything it created is removed again.
void copy_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

//! copy_exclusive without the flushes: the caller flushes a whole chunk of copies at once (one
//! syncfs) before it renames them into place.
void copy_unflushed(const std::filesystem::path& from, const std::filesystem::path& to);

//! Descriptors of the folders a batch works in, so that a rename or unlink names only the entry
//! in its folder (renameat2/unlinkat) rather than walking the whole path for every file. Keeps
//! the two most recently used (a move's source and destination folder).
class OpenFolders {
 public:
  OpenFolders() = default;
  OpenFolders(const OpenFolders&) = delete;
  OpenFolders& operator=(const OpenFolders&) = delete;
  ~OpenFolders();

  struct Located {
    int folder;        // a descriptor, or AT_FDCWD when the folder could not be opened
    const char* name;  // the entry's name in it, or the whole path with AT_FDCWD
  };
  //! Where `path` (absolute, normalised; kept alive by the caller) lies.
  Located locate(const std::filesystem::path& path);
  //! Closes the folders at or below `path`, which has just been renamed or removed: a later
  //! step naming a path in it must find it gone, not follow it to where it went.
  void forget(const std::filesystem::path& path);

 private:
  struct Slot {
    std::string folder;
    int fd = -1;
  };
  Slot slots_[2];
  size_t next_ = 0;
};

//! Renames without replacing an existing `to`. False when the two lie on different file systems
//! (the caller copies instead); throws ApiError 409 when `to` exists, 403/500 otherwise.
bool rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to,
                      OpenFolders* folders = nullptr);

//! True when `a` and `b` (or, for a missing path, its nearest existing ancestor) are on one
//! file system.
bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b);

//! Removes a file or link (one unlink), or a folder with everything in it; a missing `path`
//! counts as removed. `ec` tells what the system refused.
void remove_entry(const std::filesystem::path& path, std::error_code& ec,
                  OpenFolders* folders = nullptr);

//! Flushes a folder's entries to disk; best effort (not every file system supports it).
void sync_folder(const std::filesystem::path& folder);

//! The ApiError for a failed system call on `path` (its kind from error_from_errno: EEXIST a
//! conflict, EACCES/EPERM/EROFS forbidden, ENOSPC disk full, ...), with a sentence naming the
//! path and the reason.
[[noreturn]] void throw_system_error(int err, const char* action,
                                     const std::filesystem::path& path);

}  // namespace tlv::server::ops
