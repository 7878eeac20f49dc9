// Writes a ZIP archive piece by piece as the client takes it: entries stored, not deflated
// (pictures are compressed already), ZIP64 where sizes or offsets pass 4 GiB. Memory stays at one
// block whatever the archive's size. Driven by the /zip handler's chunked content provider.
#pragma once

#include <archive.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ops/zip_entries.h"

namespace tlv::server::ops {

class ZipStream {
 public:
  using Sink = std::function<bool(const char* data, size_t size)>;

  explicit ZipStream(std::vector<ZipEntry> entries);
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;
  ~ZipStream();

  //! Hands `sink` the next piece: an entry's header, one block of its bytes, or the closing
  //! directory. False when the sink refused the bytes or a file could no longer be read as it was
  //! when the entries were collected: the archive is then broken and the response must be cut off
  //! rather than ended normally.
  bool write_next(const Sink& sink);

  //! True once the closing directory has been handed out.
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  static la_ssize_t on_output(struct archive*, void* self, const void* data, size_t size);
  bool start_entry();
  bool copy_block();
  bool end_entry();

  std::vector<ZipEntry> entries_;
  size_t next_ = 0;               // index of the entry to start after the current one
  int fd_ = -1;                   // the current entry's file, -1 between entries
  std::uintmax_t remaining_ = 0;  // bytes of the current entry still to copy
  std::vector<char> block_;
  std::string output_;  // what libarchive produced during this piece
  struct archive* archive_ = nullptr;
  bool finished_ = false;
  bool broken_ = false;
};

}  // namespace tlv::server::ops
