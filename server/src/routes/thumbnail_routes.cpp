// GET /image-thumbnail: checks the path and the size text, asks ThumbnailService, and answers
// with long-lived caching headers (the URL carries the file's date as t, so a changed file gets
// a new URL) and an ETag for revalidation.
#include <optional>
#include <string_view>

#include "fs/path_guard.h"
#include "media/resample.h"
#include "media/thumbnail_service.h"
#include "routes/context.h"
#include "routes/routes.h"

namespace tlv::server {
namespace {

using media::kMaxThumbnailSide;
using media::Size;

//! The size text of a thumbnail request: "WxH" with 1 to 4 digits each, each side 1..2048;
//! nothing when it does not match.
std::optional<Size> parse_thumbnail_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto side = [](std::string_view digits) -> int {
    if (digits.empty() || digits.size() > 4) return 0;
    int v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    return v <= kMaxThumbnailSide ? v : 0;
  };
  const int w = side(text.substr(0, x));
  const int h = side(text.substr(x + 1));
  if (w == 0 || h == 0) return std::nullopt;
  return Size{w, h};
}

// What the UI asks for when it gives no size (its default grid resolution).
constexpr std::string_view kDefaultSize = "512x512";

void get_thumbnail(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::filesystem::path path = ctx.paths.check(require_param(req, "path"));
  const std::string size_text =
      req.has_param("size") ? req.get_param_value("size") : std::string(kDefaultSize);
  const std::optional<media::Size> size = parse_thumbnail_size(size_text);
  if (!size) {
    throw bad_request("The thumbnail size must be written WxH, each side 1 to 2048 pixels.");
  }
  const media::Thumbnail thumb = ctx.thumbnails.get(path, size->width, size->height);
  res.set_header("Cache-Control", "max-age=31536000, immutable");
  res.set_header("ETag", thumb.etag);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (req.get_header_value("If-None-Match") == thumb.etag) {
    res.status = 304;
    return;
  }
  // Sent from the cached bytes themselves: no copy of the picture per answer.
  res.set_content_provider(
      thumb.bytes->size(), thumb.mime,
      [bytes = thumb.bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes->data() + offset, length);
      });
}

}  // namespace

std::vector<Route> thumbnail_routes() { return {{"GET", "/image-thumbnail", get_thumbnail}}; }

}  // namespace tlv::server
