// The thumbnail pipeline: file → decoder (direct or libvips) → pixels → JPEG or WebP.
#include "thumbnail_pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Enough of a file to tell its format by signature.
constexpr std::size_t kSniffBytes = 32;

// BMP is decoded here whatever the direct setting, since libvips cannot read it safely.
std::optional<Pixels> try_direct(const std::filesystem::path& src, Size box, bool direct) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(src.c_str(), "rb"));
  if (!f) {
    if (errno == ENOENT) throw not_found("The picture no longer exists.");
    throw ApiError(500, std::string("The picture could not be read: ") + std::strerror(errno) + ".");
  }
  std::string file(kSniffBytes, '\0');
  file.resize(std::fread(file.data(), 1, file.size(), f.get()));
  const Format format = sniff_format(file);
  if (format == Format::kOther || (!direct && format != Format::kBmp)) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(src, ec);
  if (ec || size > kDirectMaxFileBytes) return std::nullopt;
  const std::size_t head = file.size();
  if (size > head) {
    file.resize(static_cast<std::size_t>(size));
    file.resize(head + std::fread(file.data() + head, 1, file.size() - head, f.get()));
  }
  f.reset();
  switch (format) {
    case Format::kJpeg: return decode_jpeg_thumbnail(file, box);
    case Format::kPng: return decode_png_thumbnail(file, box);
    case Format::kWebp: return decode_webp_thumbnail(file, box);
    case Format::kBmp: return decode_bmp_thumbnail(file, box);
    case Format::kOther: break;
  }
  return std::nullopt;
}

}  // namespace

[[noreturn]] void throw_decode_failure(const char* what) {
  throw ApiError(500, std::string("The picture could not be decoded: ") + what + ".");
}

Encoded make_thumbnail(const std::filesystem::path& src, Size box, bool direct) {
  std::optional<Pixels> px;
  px = try_direct(src, box, direct);
  if (!px) px = vips_thumbnail(src, box);
  try {
    return encode_thumbnail(*px);
  } catch (const std::runtime_error& e) {
    throw ApiError(500, std::string("The thumbnail could not be encoded: ") + e.what() + ".");
  }
}

}  // namespace tlv::server::media
