// The HTTP/1.1 listener of tlv_api_server, on Boost.Beast. Request heads and bodies are read
// asynchronously under deadlines, so a slow or silent client costs a socket and a timer, never a
// thread; only a complete request runs its handler, on the thread that read it, which then
// writes as much of the answer as the socket takes at once; the rest is written asynchronously,
// so a client that reads slowly holds no thread either. Handlers keep httplib's
// Request and Response shape. Built and run by ApiServer (app/api_server.cpp).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tlv::server {

struct ListenerLimits {
  //! The whole request head must arrive within this: a client dripping one header line every
  //! few seconds is cut off here instead of holding its connection for ever.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(10)};
  //! The whole body must arrive within this once the head is in (16 MiB at 300 KB/s).
  std::chrono::milliseconds body_deadline{std::chrono::seconds(60)};
  //! A keep-alive connection with no request for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  //! A piece of an answer (64 KiB) not taken within this (the client stopped reading) ends the
  //! connection.
  std::chrono::milliseconds write_stall{std::chrono::seconds(30)};
  //! Bodies are paths and tag lists; 16 MiB holds 100,000 long paths with room to spare. Chunked
  //! or not, a longer body is refused while it arrives.
  std::size_t max_body_bytes = 16u << 20;
  //! Request line and headers together; long enough for a path of 4,096 percent-encoded bytes.
  std::size_t max_head_bytes = 64u << 10;
  //! Open connections in all: a grid's browser (6 to a few dozen) and a benchmark's 256 fit many
  //! times over, a flood of sockets does not exhaust the process's descriptors.
  std::size_t max_connections = 1024;
  //! Open connections from one peer address. On loopback every client shares 127.0.0.1, so this
  //! stays above the largest legitimate client (a benchmark's 256 connections).
  std::size_t max_connections_per_peer = 512;
  //! Requests on one keep-alive connection before it is rotated.
  std::size_t keep_alive_requests = 1000;
  //! Event loops, each a thread that reads requests, runs their handlers and writes answers
  //! (one more thread accepts). Thumbnail requests hold theirs while the decode pool works, so
  //! there are more of them than cores; a slow client holds none.
  unsigned threads = 64;
};

struct ListenerHandlers {
  //! Runs once the head is in, before a byte of the body is read: false when `res` holds the
  //! refusal, which is then sent with the connection closed and the body never read.
  std::function<bool(const httplib::Request&, httplib::Response&)> admit;
  //! Answers a complete request. Exceptions become a 500.
  std::function<void(const httplib::Request&, httplib::Response&)> handle;
  //! Told of every answer sent, with the time from the complete head to the end of the answer.
  std::function<void(const httplib::Request&, const httplib::Response&, double ms)> log;
};

class HttpListener {
 public:
  HttpListener(ListenerLimits limits, ListenerHandlers handlers);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  //! Binds `host` (an IPv4 or IPv6 address, or a name) on `port` (0: a free one) and starts
  //! listening; returns the port. Throws std::runtime_error when that fails.
  int bind(const std::string& host, int port);
  //! Serves until stop(); returns once the requests that were running have been answered.
  void run();
  //! From any thread: stops accepting, closes idle connections and ends run().
  void stop();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tlv::server
