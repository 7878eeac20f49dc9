// libarchive's ZIP writer behind a pull interface: each write_next call does one bounded piece of
// work, so a slow client slows the archive down instead of making it pile up in memory.
#include "ops/zip_stream.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/guarded_open.h"

namespace tlv::server::ops {
namespace {

// Bytes read from a file per piece: one HTTP chunk. Large enough that system calls and chunk
// framing cost nothing next to the transfer, small enough that many downloads at once stay cheap.
constexpr size_t kBlockBytes = size_t{256} * 1024;

}  // namespace

ZipStream::ZipStream(std::vector<ZipEntry> entries)
    : entries_(std::move(entries)), block_(kBlockBytes), archive_(archive_write_new()) {
  output_.reserve(kBlockBytes + 4096);
  bool ok = archive_ != nullptr && archive_write_set_format_zip(archive_) == ARCHIVE_OK &&
            archive_write_set_options(archive_, "zip:compression=store,zip:hdrcharset=UTF-8") ==
                ARCHIVE_OK &&
            // Hand every byte on at once; the pieces are sized here, not by libarchive's blocks.
            archive_write_set_bytes_per_block(archive_, 0) == ARCHIVE_OK &&
            archive_write_open2(archive_, this, nullptr, &ZipStream::on_output, nullptr, nullptr) ==
                ARCHIVE_OK;
  broken_ = !ok;
}

ZipStream::~ZipStream() {
  if (fd_ >= 0) ::close(fd_);
  if (archive_ != nullptr) archive_write_free(archive_);
}

la_ssize_t ZipStream::on_output(struct archive*, void* self, const void* data, size_t size) {
  static_cast<ZipStream*>(self)->output_.append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

bool ZipStream::write_next(const Sink& sink) {
  if (broken_ || finished_) return !broken_;
  output_.clear();
  bool ok;
  if (fd_ >= 0) {
    ok = copy_block();
  } else if (next_ < entries_.size()) {
    ok = start_entry();
  } else {
    ok = archive_write_close(archive_) == ARCHIVE_OK;
    finished_ = ok;
  }
  if (ok && !output_.empty()) ok = sink(output_.data(), output_.size());
  broken_ = !ok;
  return ok;
}

bool ZipStream::start_entry() {
  const ZipEntry& entry = entries_[next_++];
  fd_ = open_for_reading(entry.source, FinalLink::kFollow);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  remaining_ = static_cast<std::uintmax_t>(st.st_size);

  struct archive_entry* header = archive_entry_new();
  archive_entry_set_pathname_utf8(header, entry.name.c_str());
  archive_entry_set_filetype(header, AE_IFREG);
  archive_entry_set_perm(header, 0644);
  archive_entry_set_size(header, static_cast<la_int64_t>(remaining_));
  archive_entry_set_mtime(header, st.st_mtim.tv_sec, 0);
  int rc = archive_write_header(archive_, header);
  archive_entry_free(header);
  if (rc < ARCHIVE_WARN) return false;
  return remaining_ > 0 || end_entry();
}

bool ZipStream::copy_block() {
  size_t want = static_cast<size_t>(std::min<std::uintmax_t>(remaining_, block_.size()));
  ssize_t n;
  do {
    n = ::read(fd_, block_.data(), want);
  } while (n < 0 && errno == EINTR);
  // A file that shrank since its header went out cannot be finished correctly.
  if (n <= 0) return false;
  if (archive_write_data(archive_, block_.data(), static_cast<size_t>(n)) != n) return false;
  remaining_ -= static_cast<std::uintmax_t>(n);
  return remaining_ > 0 || end_entry();
}

bool ZipStream::end_entry() {
  ::close(fd_);
  fd_ = -1;
  return archive_write_finish_entry(archive_) == ARCHIVE_OK;
}

}  // namespace tlv::server::ops
