// The thumbnail pipeline: file → decoder (direct or libvips) → pixels → JPEG or WebP.
#include "thumbnail_pipeline.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "decoders.h"
#include "http/api.h"
#include "image_probe.h"
#include "vips_thumbnailer.h"

namespace tlv::server::media {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string read_whole(std::FILE* f, std::uintmax_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  const std::size_t got = std::fread(data.data(), 1, data.size(), f);
  data.resize(got);
  return data;
}

std::optional<Pixels> try_direct(const std::filesystem::path& src, Size box) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(src.c_str(), "rb"));
  if (!f) throw not_found("The picture no longer exists.");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(src, ec);
  if (ec || size > kDirectMaxFileBytes) return std::nullopt;
  const std::string file = read_whole(f.get(), size);
  f.reset();
  switch (sniff_format(file)) {
    case Format::kJpeg: return decode_jpeg_thumbnail(file, box);
    case Format::kPng: return decode_png_thumbnail(file, box);
    case Format::kWebp: return decode_webp_thumbnail(file, box);
    case Format::kOther: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

[[noreturn]] void throw_decode_failure(const char* what) {
  throw ApiError(500, std::string("The picture could not be decoded: ") + what + ".");
}

Encoded make_thumbnail(const std::filesystem::path& src, Size box, bool direct) {
  std::optional<Pixels> px;
  if (direct) px = try_direct(src, box);
  if (!px) px = vips_thumbnail(src, box);
  try {
    return encode_thumbnail(*px);
  } catch (const std::runtime_error& e) {
    throw ApiError(500, std::string("The thumbnail could not be encoded: ") + e.what() + ".");
  }
}

}  // namespace tlv::server::media
