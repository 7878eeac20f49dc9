// The services one running tlv_api_server shares between its endpoint groups. ApiServer
// (app/api_server.cpp) builds them and this context once; handlers reach it through their
// ServerContext& argument.
#pragma once

#include <functional>
#include <vector>

#include "ops/file_events.h"

namespace tlv::server {

namespace media {
class ThumbnailService;
}
namespace index {
class ImageIndex;
}

namespace ops {
class FileJobs;
}

struct ServerOptions;  // config/options.h: the parsed command line and environment
class PathGuard;       // fs/path_guard.h: the access-control check of every path in a request

struct ServerContext {
  const ServerOptions& options;
  PathGuard& paths;
  media::ThumbnailService& thumbnails;
  index::ImageIndex& image_index;
  std::vector<FileEvents*> file_events;    // notified in order after each successful operation
  std::function<void()> request_shutdown;  // /shutdown: stop after the current answer is sent
  ops::FileJobs* file_jobs = nullptr;      // every change of the disk runs through it
};

}  // namespace tlv::server
