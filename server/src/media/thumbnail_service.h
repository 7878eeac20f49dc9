// ThumbnailService: what /image-thumbnail calls. It answers from the disk cache, makes missing
// thumbnails of the common formats on the requesting HTTP thread under a bounded number of slots
// (the rest, through libvips, on a bounded worker pool while the HTTP thread waits), and makes a
// thumbnail once when several requests for it arrive together. Built once by ApiServer
// (app/api_server.cpp) and held by ServerContext.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "decode_slots.h"
#include "encode.h"
#include "resample.h"
#include "thumbnail_cache.h"
#include "work_pool.h"

namespace tlv::server::media {

// Thumbnail sides are capped at 2048: the grid asks for 256 to 1024, and a bigger "thumbnail"
// would be a full decode and re-encode of the picture by another name.
constexpr int kMaxThumbnailSide = 2048;

struct Thumbnail {
  std::shared_ptr<const std::string> bytes;
  std::string mime;  // "image/jpeg", or "image/webp" for pictures with transparency
  std::string etag;  // quoted, stable for the same file version and size
};

class ThumbnailService {
 public:
  struct Config {
    std::filesystem::path cache_dir;  // <data_dir>/thumbnails; created when missing
    // 1 GiB holds about 20,000 thumbnails of 512 px (40-60 KB each): a few large folders.
    std::uint64_t cache_max_bytes = 1ull << 30;
    // Thumbnails made at once, and libvips workers; 0 = one per core. Each request decodes on
    // one thread.
    int workers = 0;
    // Waiting thumbnails beyond the running ones (for a slot, and again for a libvips worker). 512
    // takes a scrolling grid's burst of 200 with room to spare; past it a request gets 503 instead
    // of holding memory and an HTTP thread.
    std::size_t max_queued = 512;
    // false sends every format through libvips instead of the direct JPEG/PNG/WebP paths.
    bool direct_decoders = true;
    // Test hook: runs under the slot before each computation (counts or holds decodes).
    std::function<void(const std::filesystem::path&)> on_compute;
    // Test hook: runs on the requesting thread when it starts waiting for a thumbnail being made
    // (for a slot to make its own, or for one already in flight), so a test knows every request
    // has arrived.
    std::function<void(const std::filesystem::path&)> on_wait;

    //! Throws std::invalid_argument naming the bad setting.
    void validate() const;
  };

  explicit ThumbnailService(Config config);
  ~ThumbnailService();

  //! The thumbnail of src fitted inside width x height (each 1..2048). Throws ApiError: 400 (bad
  //! size, not a picture, over 100 megapixels by its header), 404 (missing), 500 (decoding
  //! failed), 503 (the queue is full).
  Thumbnail get(const std::filesystem::path& src, int width, int height);

  const ThumbnailCache& cache() const { return cache_; }

 private:
  //! Makes the thumbnail of a request that found none in flight, and settles its promise.
  void make(const std::string& key, const std::filesystem::path& src, Size box,
            const std::string& etag, const std::shared_ptr<std::promise<Thumbnail>>& promise);

  Config config_;
  ThumbnailCache cache_;
  DecodeSlots slots_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_future<Thumbnail>> in_flight_;  // by cache key
  WorkPool pool_;  // last: its workers stop before the members they use go away
};

}  // namespace tlv::server::media
