// Memory and file sources for the format readers (see source.h).
#include "source.h"

#include <algorithm>

namespace tlv::server::meta {
namespace {

// One read from disk covers the headers of most pictures and many chunk headers at a time.
constexpr std::size_t kFileReadBlock = 64 << 10;

}  // namespace

std::string_view MemorySource::read(std::uint64_t offset, std::size_t length) {
  if (offset >= bytes_.size()) return {};
  return bytes_.substr(static_cast<std::size_t>(offset), length);
}

FileSource::FileSource(const std::filesystem::path& path) {
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"rb");
#else
  file_ = std::fopen(path.c_str(), "rb");
#endif
  if (file_ == nullptr) return;
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  if (error) {
    std::fclose(file_);
    file_ = nullptr;
    return;
  }
  size_ = size;
}

FileSource::~FileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string_view FileSource::read(std::uint64_t offset, std::size_t length) {
  if (file_ == nullptr || offset >= size_) return {};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  if (offset >= buffer_offset_ && offset + length <= buffer_offset_ + buffer_.size()) {
    return std::string_view(buffer_).substr(static_cast<std::size_t>(offset - buffer_offset_),
                                            length);
  }
  std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(length, kFileReadBlock), size_ - offset));
  buffer_.resize(want);
  buffer_offset_ = offset;
#ifdef _WIN32
  bool positioned = _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  bool positioned = fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  std::size_t got = positioned ? std::fread(buffer_.data(), 1, want, file_) : 0;
  buffer_.resize(got);
  return std::string_view(buffer_).substr(0, std::min(length, got));
}

}  // namespace tlv::server::meta
