// The bytes of an HTTP/1.1 answer, piece by piece; see response_writer.h.
#include "http/response_writer.h"

#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <random>
#include <string_view>

#include "routes/file_serving.h"

namespace tlv::server {

namespace {

// Body bytes per piece. The connection keeps the buffer of this size from answer to answer, so
// pieces cost no allocation; small enough that a thousand connections hold little.
constexpr std::size_t kPieceBytes = 64 * 1024;
// Body bytes per provider call when they go straight to the socket: no buffer holds them, so
// a piece can be as large as a file provider's read, and a 140 KB picture takes one call.
constexpr std::size_t kDirectPieceBytes = 256 * 1024;

struct ByteRange {
  std::size_t first;
  std::size_t last;  // inclusive
};

//! The ranges of the request that lie in a body of `size` bytes; empty when none do (the whole
//! body is then sent with 200, as a server may ignore an unsatisfiable Range it did not check).
std::vector<ByteRange> satisfiable_ranges(const httplib::Ranges& ranges, std::size_t size) {
  std::vector<ByteRange> out;
  if (size == 0) return out;
  for (auto [first, last] : ranges) {
    if (first < 0) {
      if (last <= 0) continue;
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(last), size);
      out.push_back({size - n, size - 1});
      continue;
    }
    const auto f = static_cast<std::size_t>(first);
    if (f >= size) continue;
    const std::size_t l =
        last < 0 ? size - 1 : std::min<std::size_t>(static_cast<std::size_t>(last), size - 1);
    if (l < f) continue;
    out.push_back({f, l});
  }
  return out;
}

std::string random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string b = "tlv";
  std::uint64_t bits = random();
  for (int i = 0; i < 16; ++i, bits >>= 4) b += kHex[bits & 15];
  return b;
}

bool has_no_body(int status) { return status == 204 || status == 304 || status < 200; }

}  // namespace

ResponseStream::ResponseStream(const httplib::Request& req,
                               std::shared_ptr<httplib::Response> response, bool keep_alive)
    : res_(std::move(response)) {
  httplib::Response& res = *res_;
  if (res.status == -1) res.status = 200;
  const bool head_only = req.method == "HEAD" || has_no_body(res.status);
  chunked_ =
      res.content_provider_ && (res.is_chunked_content_provider_ || res.content_length_ == 0);
  const std::size_t size = res.content_provider_ ? res.content_length_ : res.body.size();
  if (const auto* file = res.content_provider_.target<files::FileBody>(); file && !chunked_) {
    file_fd_ = file->file->fd;
  }

  std::vector<ByteRange> ranges;
  if (res.status == 200 && !chunked_ && !req.ranges.empty()) {
    ranges = satisfiable_ranges(req.ranges, size);
    if (!ranges.empty()) res.status = 206;
  }
  std::size_t length = size;
  if (ranges.empty()) {
    if (size > 0) segments_.push_back({{}, 0, size});
  } else if (ranges.size() == 1) {
    length = ranges[0].last - ranges[0].first + 1;
    res.set_header("Content-Range", "bytes " + std::to_string(ranges[0].first) + "-" +
                                        std::to_string(ranges[0].last) + "/" +
                                        std::to_string(size));
    segments_.push_back({{}, ranges[0].first, ranges[0].last + 1});
  } else {
    const std::string boundary = random_boundary();
    const std::string type = res.get_header_value("Content-Type");
    length = 0;
    for (const ByteRange& r : ranges) {
      std::string before = (segments_.empty() ? "--" : "\r\n--") + boundary +
                           "\r\nContent-Type: " + type + "\r\nContent-Range: bytes " +
                           std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
                           std::to_string(size) + "\r\n\r\n";
      length += before.size() + (r.last - r.first + 1);
      segments_.push_back({std::move(before), r.first, r.last + 1});
    }
    tail_ = "\r\n--" + boundary + "--\r\n";
    length += tail_.size();
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }

  const auto status = static_cast<unsigned>(res.status);
  const auto reason =
      boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
  std::size_t head_size = 64 + reason.size();
  for (const auto& [name, value] : res.headers) head_size += name.size() + value.size() + 4;
  head_.reserve(head_size);
  head_.append("HTTP/1.1 ").append(std::to_string(status)).append(1, ' ');
  head_.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& [name, value] : res.headers) {
    if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection") continue;
    head_.append(name).append(": ").append(value).append("\r\n");
  }
  if (!has_no_body(res.status)) {
    if (chunked_) {
      head_ += "Transfer-Encoding: chunked\r\n";
    } else {
      head_.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    }
  }
  head_ += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (head_only) {
    segments_.clear();
    tail_.clear();
    chunked_ = false;
  }
}

ResponseStream::~ResponseStream() = default;

bool ResponseStream::next(std::string& out, Emitter& emit) {
  emit_ = &emit;
  const bool ok = next(out);
  flush_head(out, /*more=*/false);  // nothing followed it (HEAD, 304, an empty body)
  emit_ = nullptr;
  return ok;
}

void ResponseStream::put(std::string& out, const char* data, std::size_t size, bool more) {
  if (emit_ && out.empty()) {
    // A waiting head goes out with these bytes in one send.
    ::iovec pieces[2];
    int count = 0;
    const bool with_head = head_waiting_;
    head_waiting_ = false;
    if (with_head) pieces[count++] = {head_.data(), head_.size()};
    pieces[count++] = {const_cast<char*>(data), size};
    std::size_t taken = emit_->send(pieces, count, more);
    if (taken == size + (with_head ? head_.size() : 0)) return;
    emit_ = nullptr;  // the socket is full: the rest waits in `out`
    if (with_head) {
      if (taken < head_.size()) {
        out.append(head_, taken);
        taken = 0;
      } else {
        taken -= head_.size();
      }
    }
    data += taken;
    size -= taken;
  }
  if (head_waiting_) {
    head_waiting_ = false;
    out.append(head_);
  }
  out.append(data, size);
}

void ResponseStream::flush_head(std::string& out, bool more) {
  if (!head_waiting_) return;
  head_waiting_ = false;
  put(out, head_.data(), head_.size(), more);
}

bool ResponseStream::next(std::string& out) {
  out.clear();
  if (!head_sent_) {
    head_sent_ = true;
    if (emit_) {
      head_waiting_ = true;  // sent with the first body bytes, or alone by flush_head
    } else {
      out.reserve(kPieceBytes + head_.size());
      out.append(head_);
    }
  }
  if (complete_) return true;
  const bool ok = chunked_ ? fill_chunked(out) : fill_segment(out);
  if (!ok) complete_ = true;
  return ok;
}

bool ResponseStream::fill_segment(std::string& out) {
  httplib::Response& res = *res_;
  const bool sending_file = file_fd_ >= 0 && emit_ != nullptr;
  while (segment_ < segments_.size() && out.size() < kPieceBytes) {
    Segment& s = segments_[segment_];
    if (!before_sent_) {
      if (!s.before.empty()) put(out, s.before.data(), s.before.size(), /*more=*/true);
      offset_ = s.first;
      before_sent_ = true;
    }
    if (offset_ >= s.end) {
      ++segment_;
      before_sent_ = false;
      continue;
    }
    if (sending_file) {
      // File bytes go from the descriptor once the bytes before them are out; what the socket
      // does not take now is offered again by the next call, never read into `out`.
      flush_head(out, /*more=*/true);
      if (emit_ == nullptr) return true;
      const std::size_t want = s.end - offset_;
      const std::size_t taken = emit_->send_file(file_fd_, offset_, want);
      offset_ += taken;
      if (taken < want) {
        emit_ = nullptr;
        return true;
      }
      continue;
    }
    const std::size_t want = std::min(s.end - offset_, emit_ ? kDirectPieceBytes : kPieceBytes);
    if (!res.content_provider_) {
      put(out, res.body.data() + offset_, want, offset_ + want < s.end || !tail_.empty());
      offset_ += want;
      continue;
    }
    const std::size_t end = offset_ + want;
    httplib::DataSink sink;
    sink.write = [&](const char* data, std::size_t n) {
      n = std::min(n, end - offset_);  // never more than the head promised
      offset_ += n;
      put(out, data, n, offset_ < s.end || !tail_.empty());
      return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    const std::size_t before = offset_;
    if (!res.content_provider_(offset_, want, sink)) return false;
    if (offset_ == before) return false;  // a provider that gives nothing would spin for ever
    break;                                // one provider call per piece
  }
  if (segment_ >= segments_.size()) {
    if (!tail_.empty()) put(out, tail_.data(), tail_.size(), /*more=*/false);
    complete_ = true;
  }
  return true;
}

bool ResponseStream::fill_chunked(std::string& out) {
  httplib::Response& res = *res_;
  flush_head(out, /*more=*/true);
  std::string data;
  bool flush = false;
  httplib::DataSink sink;
  sink.write = [&](const char* d, std::size_t n) {
    if (n == 0) flush = !data.empty();  // the provider wants its bytes to leave now
    data.append(d, n);
    return true;
  };
  sink.is_writable = [] { return true; };
  sink.done = [&] { chunked_done_ = true; };
  // A provider may take a few calls to produce bytes (an archive's buffering), never thousands.
  constexpr int kCallsWithoutBytes = 10'000;
  for (int idle = 0; !chunked_done_ && !flush && data.size() < kPieceBytes;) {
    const std::size_t before = data.size();
    if (!res.content_provider_(offset_, 0, sink)) return false;
    offset_ += data.size() - before;
    idle = data.size() == before ? idle + 1 : 0;
    if (idle > kCallsWithoutBytes) return false;
  }
  if (!data.empty()) {
    char size_line[24];
    const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    out.append(size_line, static_cast<std::size_t>(n));
    out += data;
    out += "\r\n";
  }
  if (chunked_done_) {
    out += "0\r\n\r\n";
    complete_ = true;
  }
  return true;
}

void ResponseStream::finished(bool ok) { res_->content_provider_success_ = ok; }

}  // namespace tlv::server
