// The services one running tlv_api_server shares between its endpoint groups. Built once in
// main.cpp; handlers reach it through their ServerContext& argument.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tlv::server {

namespace media {
class ThumbnailService;
}
namespace index {
class ImageIndex;
}

//! What file operations tell the rest of the server after they changed the disk, so that the
//! index can follow (a moved picture keeps its tags, a deleted one leaves the index).
struct FileEvents {
  virtual ~FileEvents() = default;
  virtual void moved(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void copied(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void deleted(const std::filesystem::path& path) = 0;
};

struct ServerOptions;  // app/options.h: the parsed command line and environment
class PathGuard;       // http/path_guard.h: the access-control check of every path in a request

struct ServerContext {
  const ServerOptions& options;
  PathGuard& paths;
  media::ThumbnailService& thumbnails;
  index::ImageIndex& image_index;
  std::vector<FileEvents*> file_events;    // notified in order after each successful operation
  std::function<void()> request_shutdown;  // /shutdown: stop after the current answer is sent
};

}  // namespace tlv::server
