// The freedesktop.org trash: where a file goes when it is deleted so that a file manager can
// restore it. The home trash ($XDG_DATA_HOME/Trash) serves the file system that holds it; any
// other file system has its own at its top folder ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
// Used by the file-operation jobs (job_runner.cpp) for deletes, replaced files and undo.
#pragma once

#include <filesystem>
#include <optional>

namespace tlv::server::ops {

//! One trash: its `files` and `info` folders.
struct TrashDir {
  std::filesystem::path files;
  std::filesystem::path info;
};

//! Where something in the trash lies, enough to bring it back.
struct TrashedEntry {
  std::filesystem::path original;  // where it was
  std::filesystem::path file;      // the entry in the trash's files folder
  std::filesystem::path info;      // its .trashinfo
};

//! The trash that can take `path` by a rename (same file system), creating the folders of the
//! home trash or of $topdir/.Trash-$uid when needed; nullopt when no trash is possible there
//! (the caller then deletes for good and says so).
std::optional<TrashDir> trash_for(const std::filesystem::path& path);

//! Moves `path` into `trash`: the .trashinfo first (its name, taken with O_EXCL, reserves the
//! entry's), then one rename. Throws ApiError when the system refuses; on a throw the .trashinfo
//! is gone again.
TrashedEntry move_to_trash(const std::filesystem::path& path, const TrashDir& trash);

//! Puts a trashed entry back where it was (never over something that took its name since: 409)
//! and removes its .trashinfo.
void restore_from_trash(const TrashedEntry& entry);

}  // namespace tlv::server::ops
