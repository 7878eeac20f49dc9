// FileEvents: what the file operations tell the rest of the server after they changed the disk,
// so that the index can follow (a moved picture keeps its tags, a deleted one leaves the index).
// The index implements it (index/file_events.cpp); the /move_files, /copy_files and
// /delete_files handlers call every FileEvents of their ServerContext.
#pragma once

#include <filesystem>

namespace tlv::server {

struct FileEvents {
  virtual ~FileEvents() = default;
  virtual void moved(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void copied(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void deleted(const std::filesystem::path& path) = 0;
};

}  // namespace tlv::server
