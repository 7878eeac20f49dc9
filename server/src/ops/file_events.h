// FileEvents: what the file operations tell the rest of the server after they changed the disk,
// so that the index can follow (a moved picture keeps its tags, a deleted one leaves the index).
// The index implements it (index/file_events.cpp); the /move_files, /copy_files and
// /delete_files handlers call every FileEvents of their ServerContext.
#pragma once

#include <filesystem>
#include <vector>

namespace tlv::server {

//! One change a file operation made on the disk.
struct FileChange {
  // kTrashed: gone from `from` into the trash at `to`, from where an undo may move it back.
  enum Kind { kMoved, kCopied, kDeleted, kTrashed } kind;
  std::filesystem::path from;
  std::filesystem::path to;  // empty for kDeleted
};

//! Each call may repeat a change told before (a batch settled after a crash tells it again).
struct FileEvents {
  virtual ~FileEvents() = default;
  virtual void moved(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void copied(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void deleted(const std::filesystem::path& path) = 0;
  //! A chunk of changes at once; a listener that can should take them in one transaction.
  virtual void applied(const std::vector<FileChange>& changes) {
    for (const FileChange& c : changes) {
      if (c.kind == FileChange::kMoved) moved(c.from, c.to);
      if (c.kind == FileChange::kCopied) copied(c.from, c.to);
      if (c.kind == FileChange::kDeleted || c.kind == FileChange::kTrashed) deleted(c.from);
    }
  }
};

}  // namespace tlv::server
