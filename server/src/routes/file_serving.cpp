// Streaming of /file; see file_serving.h. The file is opened once per request; the listener
// sends it from the descriptor, so a 4 GB video never sits in memory.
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

#include "common/guarded_open.h"
#include "fs/media_types.h"
#include "routes/api.h"

namespace tlv::server::files {

namespace {

// One read per chunk: 256 KiB keeps syscalls few for videos while the buffer stays small.
constexpr std::size_t kChunkBytes = 256 * 1024;

// Ranges one request may ask for: a video player asks for one at a time. More are refused, as
// a list of many small or overlapping ranges only multiplies the answer.
constexpr std::size_t kMaxRanges = 16;

// A versioned URL (its t= changes with the file) never needs asking again.
constexpr const char* kVersionedCache = "private, max-age=31536000, immutable";
constexpr const char* kUnversionedCache = "private, no-cache";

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

//! Brings the parsed Range of the request within the file, at most kMaxRanges of them, merged
//! where they overlap, so the answer never promises bytes that do not exist nor sends one
//! twice. Returns false when no range can be satisfied.
bool clamp_ranges(const httplib::Request& req, std::size_t size) {
  // httplib hands handlers a const Request but answers from this very field afterwards.
  auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
  if (ranges.size() > kMaxRanges) {
    throw bad_request("The request asks for more than " + std::to_string(kMaxRanges) +
                      " byte ranges.");
  }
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
  // Overlapping and touching ranges become one: no byte is sent twice.
  std::sort(kept.begin(), kept.end());
  httplib::Ranges merged;
  for (const auto& r : kept) {
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  ranges = satisfiable ? std::move(merged) : httplib::Ranges{};
  return satisfiable;
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd >= 0) close(fd);
}

bool FileBody::operator()(std::size_t offset, std::size_t length, httplib::DataSink& sink) const {
  // One buffer per thread: a fresh 256 KiB one is mapped and zeroed by the kernel on every
  // chunk, which costs more than the read.
  thread_local const std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
  const ssize_t n =
      pread(file->fd, buffer.get(), std::min(length, kChunkBytes), static_cast<off_t>(offset));
  if (n <= 0) return false;  // shrank or failed under us: end the answer early
  return sink.write(buffer.get(), static_cast<std::size_t>(n));
}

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
  struct stat st {};
  file->fd = open_for_reading(path, FinalLink::kFollow, &st);
  if (file->fd < 0) {
    const int error = errno;
    if (error == EISDIR) throw bad_request("This is a folder, not a file: " + shown);
    if (error == EINVAL) throw bad_request("This is not a regular file: " + shown);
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
  res.set_content_provider(size, std::string(type.mime), FileBody{std::move(file)});
}

}  // namespace tlv::server::files
