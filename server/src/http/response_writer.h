// One httplib::Response as the bytes of an HTTP/1.1 answer, produced piece by piece so that the
// listener (http/listener.cpp) writes them asynchronously and a client that reads slowly holds
// a socket, not a thread: the status line and headers, then the body (a string, a content
// provider with a length, or a chunked provider), byte ranges as 206 or multipart/byteranges,
// nothing after the head for HEAD. A file body (routes' FileBody) goes to the socket from its
// descriptor. A chunked provider's bytes are gathered into chunks of up to 64 KiB; a write of no
// bytes (sink.write(nullptr, 0)) sends what it wrote so far as a chunk of its own at once.
#pragma once

#include <httplib.h>
#include <sys/uio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tlv::server {

class ResponseStream {
 public:
  //! Takes the answer `res` to `req`; `keep_alive` decides the Connection header.
  ResponseStream(const httplib::Request& req, std::shared_ptr<httplib::Response> res,
                 bool keep_alive);
  ~ResponseStream();

  //! Replaces `out` with the next bytes to send (up to a few hundred KiB); empty once the answer
  //! is complete. False when a content provider gave up: the connection must then be closed.
  bool next(std::string& out);

  //! Where the bytes go straight to the client. Each call takes what the socket takes without
  //! waiting and returns how many bytes that was; fewer than offered means the socket is full
  //! (or the client gone), and the writer stops offering until the next call of next().
  class Emitter {
   public:
    virtual ~Emitter() = default;
    //! The bytes of `pieces` in order, in one send; `more`: further bytes follow at once.
    virtual std::size_t send(const ::iovec* pieces, int count, bool more) = 0;
    //! `size` bytes of the open file `fd` from `offset`.
    virtual std::size_t send_file(int fd, std::size_t offset, std::size_t size) = 0;
  };

  //! As next(), but the bytes go to `emit` as they are made, in larger pieces, with no copy
  //! into `out`; what `emit` did not take of bytes in memory is left in `out`, with at most the
  //! rest of the piece being made after it. File bytes the socket did not take are offered again
  //! by the next call.
  bool next(std::string& out, Emitter& emit);

  //! True once every byte of the answer has been handed out.
  bool complete() const { return head_sent_ && complete_; }

  //! Tells the content provider's releaser whether the whole answer went out.
  void finished(bool ok);

  const httplib::Response& response() const { return *res_; }

 private:
  struct Segment {
    std::string before;  // a multipart part's head, written before its bytes
    std::size_t first = 0;
    std::size_t end = 0;  // exclusive
  };
  bool fill_segment(std::string& out);
  bool fill_chunked(std::string& out);
  //! Appends to `out`, or hands the bytes to the emitter while it takes them, together with
  //! the head when that still waits.
  void put(std::string& out, const char* data, std::size_t size, bool more);
  //! Hands the head to the emitter alone (or to `out`) when it is still waiting.
  void flush_head(std::string& out, bool more);

  Emitter* emit_ = nullptr;    // during next(out, emit) until the emitter stops taking bytes
  int file_fd_ = -1;           // the descriptor of a file body, sent with send_file
  bool head_waiting_ = false;  // the head is to go out with the first body bytes, in one send

  std::shared_ptr<httplib::Response> res_;
  std::string head_;
  std::vector<Segment> segments_;
  std::string tail_;  // after the segments (the closing multipart boundary)
  std::size_t segment_ = 0;
  std::size_t offset_ = 0;  // within the current segment, absolute in the body
  bool head_sent_ = false;
  bool before_sent_ = false;
  bool chunked_ = false;
  bool chunked_done_ = false;
  bool complete_ = false;
};

}  // namespace tlv::server
