// The thumbnail pipeline: file → decoder (direct or libvips) → pixels → JPEG or WebP.
#include "thumbnail_pipeline.h"

#include <unistd.h>

#include <cerrno>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <tlv/mime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/errors.h"
#include "common/guarded_open.h"
#include "decoders.h"
#include "image_probe.h"
#include "memory_budget.h"
#include "meta/bytes.h"
#include "vips_thumbnailer.h"

namespace tlv::server::media {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Enough of a file to tell its format by signature and, for PNG and BMP, its size.
constexpr std::size_t kSniffBytes = 32;
// What a JPEG or WebP decode holds beside the file: the DCT-scaled or libwebp-scaled picture,
// a few megabytes at most for grid sizes.
constexpr std::uint64_t kScaledDecodeBytes = 4ull << 20;

// After a decode that held this much, freed memory goes back to the system: malloc keeps what
// a thread freed for its next allocation, so a handful of large pictures would otherwise leave
// every worker holding tens of megabytes. Trimming costs about a millisecond, small beside the
// 50-100 ms such a decode takes; the common 1-megapixel decodes reuse their memory instead.
constexpr std::uint64_t kTrimAfterBytes = 16ull << 20;

struct TrimAfterLargeDecode {
  std::uint64_t bytes;
  explicit TrimAfterLargeDecode(std::uint64_t b) : bytes(b) {}
  ~TrimAfterLargeDecode() {
#if defined(__GLIBC__)
    if (bytes >= kTrimAfterBytes) malloc_trim(0);
#endif
  }
};

// The memory a direct decode of this file holds at its peak, from the first bytes: the file,
// and for PNG its inflated rows (and a joined copy of split IDAT data), for BMP its pixels.
// Over-estimates rather than under.
std::uint64_t working_set(PictureFormat format, std::string_view head, std::uint64_t file_size) {
  // The sniffed format needs fewer bytes than the sizes sit at: a cut-off file counts as 0.
  auto be32 = [&](std::size_t at) {
    return at + 4 <= head.size() ? meta::load_be32(head.data() + at) : 0;
  };
  auto le32 = [&](std::size_t at) {
    return at + 4 <= head.size() ? static_cast<std::int32_t>(meta::load_le32(head.data() + at)) : 0;
  };
  switch (format) {
    case PictureFormat::kPng: {
      const std::uint64_t pixels = std::min(std::uint64_t{be32(16)} * be32(20), kDirectMaxPixels);
      return 2 * file_size + 4 * pixels;
    }
    case PictureFormat::kBmp: {
      const std::uint64_t w = static_cast<std::uint32_t>(std::abs(std::int64_t{le32(18)}));
      const std::uint64_t h = static_cast<std::uint32_t>(std::abs(std::int64_t{le32(22)}));
      return file_size + 4 * std::min(w * h, kDirectMaxPixels);
    }
    default:
      return file_size + kScaledDecodeBytes;
  }
}

// BMP is decoded here whatever the direct setting, since libvips cannot read it safely.
std::optional<Pixels> try_direct(const std::filesystem::path& src, Size box, bool direct) {
  // The guarded open: a FIFO swapped in after the size was read cannot hang the decode.
  const int fd = open_for_reading(src, FinalLink::kFollow);
  std::unique_ptr<std::FILE, FileCloser> f(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
  if (fd >= 0 && !f) ::close(fd);
  if (!f) {
    const int error = errno;
    if (error == EINVAL || error == EISDIR) {
      throw bad_request("The file is not a picture that can be shown.");
    }
    if (error_kind_from_errno(error) == ErrorKind::kNotFound) {
      throw not_found("The picture no longer exists.");
    }
    throw error_from_errno(
        error, std::string("The picture could not be read: ") + std::strerror(error) + ".");
  }
  std::string file(kSniffBytes, '\0');
  file.resize(std::fread(file.data(), 1, file.size(), f.get()));
  const PictureFormat format = sniff_picture_format(file);
  const bool has_direct_decoder = format == PictureFormat::kJpeg || format == PictureFormat::kPng ||
                                  format == PictureFormat::kWebp;
  if (format != PictureFormat::kBmp && !(direct && has_direct_decoder)) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(src, ec);
  if (ec || size > kDirectMaxFileBytes) return std::nullopt;
  // Held until the decode is done; waits while other decodes hold the budget.
  const std::uint64_t working = working_set(format, file, size);
  const Reservation memory(MemoryBudget::decodes(), working);
  const TrimAfterLargeDecode trim(working);
  const std::size_t head = file.size();
  if (size > head) {
    file.resize(static_cast<std::size_t>(size));
    file.resize(head + std::fread(file.data() + head, 1, file.size() - head, f.get()));
  }
  f.reset();
  return decode_direct(format, file, box);
}

}  // namespace

std::optional<Pixels> decode_direct(PictureFormat format, std::string_view file, Size box) {
  switch (format) {
    case PictureFormat::kJpeg:
      return decode_jpeg_thumbnail(file, box);
    case PictureFormat::kPng:
      return decode_png_thumbnail(file, box);
    case PictureFormat::kWebp:
      return decode_webp_thumbnail(file, box);
    case PictureFormat::kBmp:
      return decode_bmp_thumbnail(file, box);
    case PictureFormat::kAvif:
    case PictureFormat::kGif:
    case PictureFormat::kUnknown:
      break;
  }
  return std::nullopt;
}

[[noreturn]] void throw_decode_failure(const char* what) {
  throw ApiError(ErrorKind::kInternal,
                 std::string("The picture could not be decoded: ") + what + ".");
}

namespace {

Encoded encode_or_throw(const Pixels& px) {
  try {
    return encode_thumbnail(px);
  } catch (const std::runtime_error& e) {
    throw ApiError(ErrorKind::kInternal,
                   std::string("The thumbnail could not be encoded: ") + e.what() + ".");
  }
}

}  // namespace

std::optional<Encoded> make_direct_thumbnail(const std::filesystem::path& src, Size box,
                                             bool direct) {
  std::optional<Pixels> px = try_direct(src, box, direct);
  if (!px) return std::nullopt;
  return encode_or_throw(*px);
}

Encoded make_vips_thumbnail(const std::filesystem::path& src, Size box) {
  return encode_or_throw(vips_thumbnail(src, box));
}

Encoded make_thumbnail(const std::filesystem::path& src, Size box, bool direct) {
  if (std::optional<Encoded> made = make_direct_thumbnail(src, box, direct)) return *made;
  return make_vips_thumbnail(src, box);
}

}  // namespace tlv::server::media
