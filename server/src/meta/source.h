// Random access to the bytes of a picture, in memory or in a file. The format readers read
// headers through it so that a file's pixel data is skipped, never loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/guarded_open.h"

namespace tlv::server::meta {

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  //! Up to `length` bytes from `offset`: fewer at the end of the data, none past it or after a
  //! read error. The view stays valid until the next call.
  virtual std::string_view read(std::uint64_t offset, std::size_t length) = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string_view read(std::uint64_t offset, std::size_t length) override;

 private:
  std::string_view bytes_;
};

//! Reads through a buffer, so walking many small chunk headers costs few system calls.
class FileSource final : public Source {
 public:
  //! Opens through the guarded open (common/guarded_open.h): regular files only, never blocking on
  //! a FIFO, never one of the server's own files; `links` says whether a final link is followed.
  explicit FileSource(const std::filesystem::path& path, FinalLink links = FinalLink::kFollow);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool is_open() const { return open_; }
  std::uint64_t size() const override { return size_; }
  std::string_view read(std::uint64_t offset, std::size_t length) override;

 private:
  //! Reads `length` bytes at `offset` into `into`; the count read (0 on an error).
  std::size_t read_at(std::uint64_t offset, char* into, std::size_t length);

  bool open_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;  // the FILE*
#else
  int fd_ = -1;
#endif
  std::uint64_t size_ = 0;
  std::unique_ptr<char[]> buffer_;  // holds bytes [buffer_offset_, buffer_offset_ + filled_)
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t buffer_offset_ = 0;
};

}  // namespace tlv::server::meta
