// ThumbnailService: validation, the cache key, in-flight sharing of identical requests, the
// direct decoders under a slot on the requesting thread, and libvips on the worker pool.
#include "thumbnail_service.h"

#include <vips/vips.h>

#include <stdexcept>
#include <thread>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "common/errors.h"
#include "thumbnail_pipeline.h"
#include "vips_thumbnailer.h"

namespace tlv::server::media {
namespace fs = std::filesystem;
namespace {

// Below 1 MiB the cache could not hold one screen of 1024 px thumbnails.
constexpr std::uint64_t kMinCacheBytes = 1ull << 20;
// More workers than this buys nothing on any machine we run on, and each may hold a decode.
constexpr int kMaxWorkers = 256;

struct FileVersion {
  std::uint64_t size;
  std::int64_t mtime_ns;
};

// Size and modification time in one stat call (the cache key; every cached request pays it).
// 404 when missing, 400 when not a regular file.
FileVersion file_version(const fs::path& src) {
#if defined(_WIN32)
  std::error_code ec;
  const fs::file_status st = fs::status(src, ec);
  if (!fs::exists(st)) throw not_found("The picture does not exist.");
  if (!fs::is_regular_file(st)) throw bad_request("The file is not a picture that can be shown.");
  const std::uintmax_t size = fs::file_size(src, ec);
  const auto mtime = fs::last_write_time(src, ec);
  if (ec) throw not_found("The picture does not exist.");
  return {size, static_cast<std::int64_t>(mtime.time_since_epoch().count())};
#else
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) throw not_found("The picture does not exist.");
  if (!S_ISREG(st.st_mode)) throw bad_request("The file is not a picture that can be shown.");
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
#endif
}

int worker_count(int configured) {
  if (configured > 0) return configured;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

void ThumbnailService::Config::validate() const {
  if (cache_dir.empty()) throw std::invalid_argument("thumbnail cache_dir is empty");
  if (cache_max_bytes < kMinCacheBytes) {
    throw std::invalid_argument("thumbnail cache_max_bytes is below 1 MiB");
  }
  if (workers < 0 || workers > kMaxWorkers) {
    throw std::invalid_argument("thumbnail workers must be 0 (one per core) to 256");
  }
  if (max_queued < 1) throw std::invalid_argument("thumbnail max_queued must be at least 1");
}

static ThumbnailService::Config validated(ThumbnailService::Config c) {
  c.validate();
  init_vips();
  return c;
}

ThumbnailService::ThumbnailService(Config config)
    : config_(validated(std::move(config))),
      cache_(config_.cache_dir, config_.cache_max_bytes),
      slots_(worker_count(config_.workers), config_.max_queued),
      pool_(worker_count(config_.workers), config_.max_queued, [] { vips_thread_shutdown(); }) {}

ThumbnailService::~ThumbnailService() = default;

Thumbnail ThumbnailService::get(const fs::path& src, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxThumbnailSide || height > kMaxThumbnailSide) {
    throw bad_request("A thumbnail size must be 1 to 2048 pixels on each side.");
  }
  const FileVersion version = file_version(src);
  const std::string size_text = std::to_string(width) + "x" + std::to_string(height);
  std::string key = src.string();
  key.push_back('\0');
  key += std::to_string(version.mtime_ns);
  key.push_back('\0');
  key += std::to_string(version.size);
  key.push_back('\0');
  key += size_text;
  std::string etag(1, '"');
  etag += ThumbnailCache::digest(key);
  etag.push_back('"');

  if (std::optional<CachedThumbnail> hit = cache_.get(key)) {
    return {std::move(hit->bytes), std::move(hit->mime), etag};
  }

  std::shared_future<Thumbnail> result;
  std::shared_ptr<std::promise<Thumbnail>> promise;
  {
    std::lock_guard lock(mu_);
    auto it = in_flight_.find(key);
    if (it != in_flight_.end()) {
      result = it->second;
    } else {
      promise = std::make_shared<std::promise<Thumbnail>>();
      result = promise->get_future().share();
      in_flight_.emplace(key, result);
    }
  }
  if (!promise) {
    if (config_.on_wait) config_.on_wait(src);
    return result.get();
  }
  make(key, src, {width, height}, etag, promise);
  return result.get();
}

void ThumbnailService::make(const std::string& key, const fs::path& src, Size box,
                            const std::string& etag,
                            const std::shared_ptr<std::promise<Thumbnail>>& promise) {
  auto fail = [&](std::exception_ptr error) {
    // Carried to every waiting request; errors.cpp turns it into the answer.
    promise->set_exception(std::move(error));
    std::lock_guard lock(mu_);
    in_flight_.erase(key);
  };
  auto finish = [this, key, etag, promise](Encoded made) {
    auto bytes = std::make_shared<const std::string>(std::move(made.bytes));
    cache_.put(key, made.mime, *bytes);
    promise->set_value({std::move(bytes), std::move(made.mime), etag});
    std::lock_guard lock(mu_);
    in_flight_.erase(key);
  };
  const auto busy = [] {
    return std::make_exception_ptr(
        ApiError(ErrorKind::kBusy, "The server is busy making thumbnails; try again in a moment."));
  };

  // The direct decoders run right here, on the request's own thread, under a slot.
  std::optional<Encoded> made;
  try {
    std::optional<DecodeSlots::Held> slot = slots_.acquire([&] {
      if (config_.on_wait) config_.on_wait(src);
    });
    if (!slot) return fail(busy());
    if (config_.on_compute) config_.on_compute(src);
    made = make_direct_thumbnail(src, box, config_.direct_decoders);
  } catch (...) {
    return fail(std::current_exception());
  }
  if (made) return finish(std::move(*made));

  // libvips keeps per-thread state, so what it makes is made on the workers.
  auto task = [this, key, src, box, finish, promise] {
    try {
      finish(make_vips_thumbnail(src, box));
    } catch (...) {
      promise->set_exception(std::current_exception());
      std::lock_guard lock(mu_);
      in_flight_.erase(key);
    }
  };
  if (!pool_.try_submit(std::move(task))) fail(busy());
}

}  // namespace tlv::server::media
