// Streaming of /file; see file_serving.h. The file is opened once per request and read in
// chunks with pread by httplib's content provider, so a 4 GB video never sits in memory.
#include "routes/file_serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "fs/media_types.h"
#include "routes/api.h"

namespace tlv::server::files {

namespace {

// One read per chunk: 256 KiB keeps syscalls few for videos while the buffer stays small.
constexpr std::size_t kChunkBytes = 256 * 1024;

// A versioned URL (its t= changes with the file) never needs asking again.
constexpr const char* kVersionedCache = "private, max-age=31536000, immutable";
constexpr const char* kUnversionedCache = "private, no-cache";

struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool is_attr_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

//! Brings the parsed Range of the request within the file: httplib 0.11 answers ranges as
//! parsed, so an end past the file would promise bytes that do not exist (and a start past it
//! would be answered with a broken 206). Returns false when no range can be satisfied.
bool clamp_ranges(const httplib::Request& req, std::size_t size) {
  // httplib hands handlers a const Request but answers from this very field afterwards.
  auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
  httplib::Ranges kept;
  const auto last_byte = static_cast<ssize_t>(size) - 1;
  for (auto [first, last] : ranges) {
    if (first < 0) {  // suffix: the last `last` bytes
      if (last <= 0 || size == 0) continue;
      first = std::max<ssize_t>(0, static_cast<ssize_t>(size) - last);
      last = last_byte;
    } else {
      if (first > last_byte) continue;
      if (last < 0 || last > last_byte) last = last_byte;
      if (last < first) continue;
    }
    kept.emplace_back(first, last);
  }
  const bool satisfiable = ranges.empty() || !kept.empty();
  ranges = satisfiable ? std::move(kept) : httplib::Ranges{};
  return satisfiable;
}

}  // namespace

std::string attachment_disposition(std::string_view name) {
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw bad_request("The download name must not contain line breaks or NUL characters.");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string fallback;
  std::string encoded;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    fallback += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '%') ? '_' : ch;
    if (is_attr_char(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

void serve_file(const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& path, const std::string& download_name,
                bool versioned) {
  const std::string shown = path.string();
  std::string disposition;
  if (!download_name.empty()) disposition = attachment_disposition(download_name);

  auto file = std::make_shared<OpenFile>();
  file->fd = open(shown.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file->fd < 0) {
    const int error = errno;
    switch (error_kind_from_errno(error)) {
      case ErrorKind::kNotFound:
        throw not_found("The file does not exist: " + shown);
      case ErrorKind::kForbidden:
        throw forbidden("The file cannot be read (permission denied): " + shown);
      default:
        throw error_from_errno(error,
                               "The file cannot be opened: " + shown + ": " + std::strerror(error));
    }
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0)
    throw ApiError(ErrorKind::kInternal, "The file cannot be read: " + shown);
  if (S_ISDIR(st.st_mode)) throw bad_request("This is a folder, not a file: " + shown);
  if (!S_ISREG(st.st_mode)) throw bad_request("This is not a regular file: " + shown);
  // Opened non-blocking so a FIFO swapped in cannot hang the open; regular files ignore it.
  fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);

  const MediaType type = media_type_of(path.filename().string());
  char etag_text[80];
  std::snprintf(etag_text, sizeof etag_text, "\"%lld-%lld.%09ld\"",
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  const std::string etag = etag_text;
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", http_date(st.st_mtim.tv_sec));
  res.set_header("Cache-Control", versioned ? kVersionedCache : kUnversionedCache);
  res.set_header("Accept-Ranges", "bytes");
  if (!type.inline_media) {
    res.set_header("Content-Security-Policy", "sandbox");
    if (disposition.empty()) disposition = attachment_disposition(path.filename().string());
  }
  if (!disposition.empty()) res.set_header("Content-Disposition", disposition);

  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!clamp_ranges(req, size)) {
    // Answered here rather than thrown: send_exception would drop the Content-Range.
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    send_error(res, 416, "The requested byte range lies outside the file.");
    return;
  }
  if (size == 0) {
    res.set_content("", std::string(type.mime));
    return;
  }
  res.set_content_provider(size, std::string(type.mime),
                           [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::vector<char> buffer(std::min(length, kChunkBytes));
                             const ssize_t n = pread(file->fd, buffer.data(), buffer.size(),
                                                     static_cast<off_t>(offset));
                             if (n <= 0)
                               return false;  // shrank or failed under us: end the answer early
                             return sink.write(buffer.data(), static_cast<std::size_t>(n));
                           });
}

}  // namespace tlv::server::files
