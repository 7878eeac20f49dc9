// Memory and file sources for the format readers (see source.h).
#include "source.h"

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tlv::server::meta {
namespace {

// One page: the first read holds the signature, header and text of a typical generated picture
// (the web UI's infotext is a few hundred bytes); a longer chunk or EXIF block is read as one
// more call. Later reads jump over pixel data to the next chunk header: read little beyond it,
// or a walk over a picture of many IDAT chunks would read the whole file.
constexpr std::size_t kReadBlock = 4 << 10;

}  // namespace

std::string_view MemorySource::read(std::uint64_t offset, std::size_t length) {
  if (offset >= bytes_.size()) return {};
  return bytes_.substr(static_cast<std::size_t>(offset), length);
}

#ifdef _WIN32

FileSource::FileSource(const std::filesystem::path& path, FinalLink) {
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return;
  std::setvbuf(file, nullptr, _IONBF, 0);  // reads go through buffer_ already
  handle_ = file;
  std::error_code error;
  size_ = std::filesystem::file_size(path, error);
  open_ = !error;
}

FileSource::~FileSource() {
  if (handle_ != nullptr) std::fclose(static_cast<std::FILE*>(handle_));
}

std::size_t FileSource::read_at(std::uint64_t offset, char* into, std::size_t length) {
  auto* file = static_cast<std::FILE*>(handle_);
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(into, 1, length, file);
}

#else

FileSource::FileSource(const std::filesystem::path& path, FinalLink links) {
  // Only regular files: a folder, a FIFO or a device has no picture in it.
  fd_ = open_for_reading(path, links);
  if (fd_ < 0) return;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return;
  size_ = static_cast<std::uint64_t>(status.st_size);
  open_ = true;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::read_at(std::uint64_t offset, char* into, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd_, into + got, length - got, static_cast<off_t>(offset + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

#endif

std::string_view FileSource::read(std::uint64_t offset, std::size_t length) {
  if (!open_ || offset >= size_) return {};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  if (offset >= buffer_offset_ && offset + length <= buffer_offset_ + filled_) {
    return {buffer_.get() + (offset - buffer_offset_), length};
  }
  std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(length, kReadBlock), size_ - offset));
  if (want > capacity_) {
    buffer_.reset(new char[want]);  // not zeroed: every byte used is read first
    capacity_ = want;
  }
  buffer_offset_ = offset;
  filled_ = read_at(offset, buffer_.get(), want);
  return {buffer_.get(), std::min(length, filled_)};
}

}  // namespace tlv::server::meta
