// The listener's connections; see listener.h. Each connection lives on its own strand and moves
// through: waiting for a request (idle: the first to be closed when the connection caps are
// reached), reading its head and body under deadlines, then busy: the handler on the strand's
// thread, the answer written from there while the socket takes it and asynchronously after; and
// back to waiting when the connection is kept alive. listener.h includes <utility> first:
// Boost 1.74's Asio uses std::exchange without it.
#include "http/listener.h"

#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/errors.h"
#include "http/response_writer.h"

namespace tlv::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes a refused client may still send after its answer before the connection is closed:
// closing with unread data would reset the connection and could destroy the answer in flight.
// They are read and dropped, so this bounds time spent, not memory.
constexpr std::size_t kLingerBytes = 64u << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);

constexpr std::string_view kTooManyConnections =
    R"({"detail":"The server has too many open connections; try again soon."})";

enum class Phase { kWaiting, kReading, kBusy, kClosing };

//! Sends to a non-blocking socket what it takes without waiting. `full` once it would block,
//! `failed` once the client is gone or a file body ended early (it shrank under us).
class SocketEmitter final : public ResponseStream::Emitter {
 public:
  explicit SocketEmitter(int fd) : fd_(fd) {}

  void reset() { full = failed = false; }

  std::size_t send(const ::iovec* pieces, int count, bool more) override {
    ::iovec left[2];
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
      left[i] = pieces[i];
      total += pieces[i].iov_len;
    }
    ::msghdr msg{};
    msg.msg_iov = left;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    std::size_t sent = 0;
    while (sent < total && !full && !failed) {
      const ssize_t n = ::sendmsg(fd_, &msg, flags);
      if (n < 0) {
        note_error();
        continue;
      }
      sent += static_cast<std::size_t>(n);
      for (auto done = static_cast<std::size_t>(n); done > 0;) {  // past what went out
        const std::size_t step = std::min(done, msg.msg_iov->iov_len);
        msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + step;
        msg.msg_iov->iov_len -= step;
        done -= step;
        if (msg.msg_iov->iov_len == 0 && msg.msg_iovlen > 1) {
          ++msg.msg_iov;
          --msg.msg_iovlen;
        }
      }
    }
    return sent;
  }

  std::size_t send_file(int file, std::size_t offset, std::size_t size) override {
    auto at = static_cast<off_t>(offset);
    std::size_t sent = 0;
    while (sent < size && !full && !failed) {
      const ssize_t n = ::sendfile(fd_, file, &at, size - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n == 0) {
        failed = true;  // the file is shorter than the head promised
      } else {
        note_error();
      }
    }
    return sent;
  }

  bool full = false;
  bool failed = false;

 private:
  void note_error() {
    if (errno == EINTR) return;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      full = true;
    } else {
      failed = true;
    }
  }

  int fd_;
};

//! The Request handlers see, made from a parsed head (path decoded, query parsed, ranges read).
//! Returns false when the Range header does not parse.
bool to_request(const bhttp::request_parser<bhttp::string_body>& parser, const tcp::endpoint& peer,
                httplib::Request& req) {
  const auto& head = parser.get();
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  const std::size_t query = req.target.find('?');
  req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
  if (query != std::string::npos) {
    httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);
  }
  for (const auto& field : head) {
    req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  }
  req.remote_addr = peer.address().to_string();
  req.remote_port = peer.port();
  if (req.has_header("Range")) {
    return httplib::detail::parse_range_header(req.get_header_value("Range"), req.ranges);
  }
  return true;
}

//! sendfile() has no MSG_NOSIGNAL: a client gone mid-answer would raise SIGPIPE, which ends the
//! process. Blocked on the threads that write, it stays pending there and the call fails with
//! EPIPE; the process's own handling of the signal is left as it is.
void block_sigpipe_on_this_thread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

class HttpListener::Impl : public std::enable_shared_from_this<HttpListener::Impl> {
 public:
  class Connection;

  Impl(ListenerLimits limits, ListenerHandlers handlers)
      : limits_(limits),
        handlers_(std::move(handlers)),
        loops_(make_loops(limits)),
        loop_connections_(std::make_unique<std::atomic<std::size_t>[]>(loops_.size())),
        acceptor_(net::make_strand(accept_loop_)) {}

  int bind(const std::string& host, int port);
  void run();
  void stop();

  //! Registers a new connection, closing idle ones first when a cap is reached; false when the
  //! connection must be refused.
  bool admit_connection(const std::shared_ptr<Connection>& c);
  void forget(Connection* c);

  const ListenerLimits limits_;
  const ListenerHandlers handlers_;
  //! Event loops, each run by one thread: one loop for all would have every thread queue on
  //! its one lock, and several threads on a loop wake one another for each timer a request
  //! resets. A connection stays on the loop it was accepted into, the one with the fewest
  //! open connections, so up to `threads` connections each have a loop of their own however
  //! they come and go; beyond that, a handler that waits (a thumbnail being decoded, an index
  //! update) holds up the other connections of its loop, never the rest.
  std::vector<std::unique_ptr<net::io_context>> loops_;
  //! Open connections per loop, indexed like loops_.
  std::unique_ptr<std::atomic<std::size_t>[]> loop_connections_;
  //! Accepting has a loop and a thread of its own, so that handlers that wait never keep new
  //! connections out.
  net::io_context accept_loop_{1};
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    std::string peer;
  };
  void accept();
  //! The connection to close for room (of `peer` only when given): waiting ones first, the
  //! longest waiting first, then those still sending their request; never a busy one.
  std::shared_ptr<Connection> victim(const std::string* peer);
  static std::vector<std::unique_ptr<net::io_context>> make_loops(const ListenerLimits& limits);

  //! The loop with the fewest open connections, searched from the one after the last choice so
  //! that ties are dealt out in turn (accept's strand only).
  std::size_t quietest_loop();
  std::size_t next_loop_ = 0;

  std::mutex mu_;
  std::condition_variable all_closed_;
  std::map<Connection*, Entry> connections_;
  std::map<std::string, std::size_t> per_peer_;
};

class HttpListener::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Impl> owner, tcp::socket socket, std::size_t loop)
      : owner_(std::move(owner)),
        stream_(std::move(socket)),
        loop_(loop),
        emitter_(stream_.socket().native_handle()),
        stall_(stream_.get_executor()) {
    ++owner_->loop_connections_[loop_];
    boost::system::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }
  ~Connection() {
    --owner_->loop_connections_[loop_];
    owner_->forget(this);
  }

  const tcp::endpoint& peer() const { return peer_; }
  Phase phase() const { return phase_; }
  Clock::time_point since() const { return Clock::time_point(Clock::duration(since_.load())); }
  //! Marks a connection chosen to make room, so that the next choice takes another one.
  bool mark_closing(Phase seen) { return phase_.compare_exchange_strong(seen, Phase::kClosing); }

  void start() { wait_for_request(/*first=*/true); }

  //! A connection over the caps: one short answer on its fresh (empty) send buffer, then closed.
  void refuse_for_capacity() {
    const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(kTooManyConnections.size()) + "\r\nConnection: close\r\n\r\n" +
        std::string(kTooManyConnections);
    (void)::send(stream_.socket().native_handle(), answer.data(), answer.size(),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    boost::system::error_code ec;
    stream_.socket().close(ec);
  }

  //! From any thread: closes the connection unless its answer is being made or written.
  void close_soon() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ != Phase::kBusy) self->close();
    });
  }

 private:
  // Read by the accepting thread when it looks for room; written only on this strand.
  void enter(Phase phase) {
    phase_ = phase;
    since_ = Clock::now().time_since_epoch().count();
  }

  void close() {
    enter(Phase::kClosing);
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // The first request of a connection has its head deadline counted from the accept, so a
  // silent connection is closed as a dripping one is; later ones wait idle first.
  void wait_for_request(bool first) {
    if (owner_->stopping_) return close();
    enter(Phase::kWaiting);
    if (buffer_.size() > 0) return read_head(first);
    stream_.expires_after(first ? owner_->limits_.head_deadline : owner_->limits_.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), first](
                                                       beast::error_code ec, std::size_t n) {
      self->buffer_.commit(n);
      if (ec) return self->close();
      self->read_head(first);
    });
  }

  void read_head(bool first) {
    enter(Phase::kReading);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(owner_->limits_.max_head_bytes));
    parser_->body_limit(owner_->limits_.max_body_bytes);
    if (!first) stream_.expires_after(owner_->limits_.head_deadline);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    head_done_ = Clock::now();
    if (ec == bhttp::error::body_limit) return refuse(413, "The request body is too large.");
    if (ec == bhttp::error::header_limit) {
      return refuse(431, "The request line and headers are too long.");
    }
    if (ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      return close();
    }
    if (ec) return refuse(400, "The request is malformed.");
    req_ = std::make_shared<httplib::Request>();
    res_ = std::make_shared<httplib::Response>();
    if (!to_request(*parser_, peer_, *req_)) {
      return refuse(416, "The Range header does not parse.");
    }
    bool admitted = false;
    try {
      admitted = owner_->handlers_.admit(*req_, *res_);
    } catch (...) {
      send_exception(*res_, std::current_exception());
    }
    if (!admitted) return answer(/*run_handler=*/false, /*keep_alive=*/false);
    if (parser_->is_done()) return answer(true, parser_->get().keep_alive());
    if (beast::iequals(parser_->get()[bhttp::field::expect], "100-continue")) {
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(owner_->limits_.body_deadline);
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->read_body();
                       });
      return;
    }
    stream_.expires_after(owner_->limits_.body_deadline);
    read_body();
  }

  void read_body() {
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec == bhttp::error::body_limit) {
                          return self->refuse(413, "The request body is too large.");
                        }
                        if (ec) return self->close();
                        self->req_->body = std::move(self->parser_->get().body());
                        self->answer(true, self->parser_->get().keep_alive());
                      });
  }

  //! Answers with an error made here, then closes: the rest of the request is never read.
  void refuse(int status, const char* detail) {
    if (!req_) req_ = std::make_shared<httplib::Request>();
    res_ = std::make_shared<httplib::Response>();
    send_error(*res_, status, detail);
    answer(false, false);
  }

  //! Runs the handler here, on this strand's thread (unless the answer is a refusal made
  //! already), and writes what the socket takes at once; the rest is written when the socket
  //! has room again, so a client that reads slowly holds no thread. Handing the request to
  //! another pool would cost two thread wake-ups per request, so the I/O threads are many
  //! instead.
  void answer(bool run_handler, bool keep_alive) {
    enter(Phase::kBusy);
    stream_.expires_never();
    keep_alive =
        keep_alive && !owner_->stopping_ && ++served_ < owner_->limits_.keep_alive_requests;
    if (run_handler) {
      try {
        owner_->handlers_.handle(*req_, *res_);
      } catch (...) {
        *res_ = httplib::Response();
        send_exception(*res_, std::current_exception());
      }
    }
    writing_ = std::make_unique<ResponseStream>(*req_, std::move(res_), keep_alive);
    write(keep_alive, /*refused=*/!run_handler);
  }

  //! Writes as much of the answer as the socket takes without waiting, which on loopback is
  //! usually all of it, straight from the handler's bytes (a string body in one send with the
  //! head, a file from its descriptor). Bytes the socket did not take wait in out_; then the
  //! writing resumes when the socket has room.
  void write(bool keep_alive, bool refused) {
    emitter_.reset();
    for (;;) {
      if (!out_.empty()) {
        const ::iovec piece{out_.data(), out_.size()};
        out_.erase(0, emitter_.send(&piece, 1, /*more=*/false));
        if (emitter_.failed) return done_writing(false, keep_alive, refused);
        if (!out_.empty()) return wait_for_room(keep_alive, refused);
      }
      if (writing_->complete()) return done_writing(true, keep_alive, refused);
      if (!writing_->next(out_, emitter_) || emitter_.failed) {
        return done_writing(false, keep_alive, refused);
      }
      if (emitter_.full && out_.empty()) return wait_for_room(keep_alive, refused);
    }
  }

  //! Waits until the socket takes bytes again, for the write-stall time at most: a client that
  //! stopped reading loses its connection then.
  void wait_for_room(bool keep_alive, bool refused) {
    const std::uint64_t wait = ++room_waits_;
    stall_.expires_after(owner_->limits_.write_stall);
    stall_.async_wait([self = shared_from_this(), wait](beast::error_code ec) {
      if (ec || wait != self->room_waits_) return;  // the socket had room in time
      self->stalled_ = true;
      boost::system::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this(), keep_alive,
                                                          refused](beast::error_code ec) {
      ++self->room_waits_;
      self->stall_.cancel();
      if (ec || self->stalled_) return self->done_writing(false, keep_alive, refused);
      self->write(keep_alive, refused);
    });
  }

  void done_writing(bool written, bool keep_alive, bool refused) {
    writing_->finished(written);
    if (owner_->handlers_.log) {
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - head_done_).count();
      owner_->handlers_.log(*req_, writing_->response(), ms);
    }
    writing_.reset();  // releases a content provider's resources (an open file) now
    req_.reset();
    // Keeps a piece's capacity for the next answer on this connection, not a large remainder.
    if (out_.capacity() > (128u << 10)) {
      std::string().swap(out_);
    } else {
      out_.clear();
    }
    stream_.expires_never();
    if (written && keep_alive) return wait_for_request(false);
    if (written && refused) return linger();
    close();
  }

  //! After a refusal: no more writing, and what the client still sends is read and dropped for
  //! a moment so that the answer reaches it before the connection closes.
  void linger() {
    enter(Phase::kClosing);
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    buffer_.clear();
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->lingered_ += n;
                              self->buffer_.clear();
                              if (ec || self->lingered_ > kLingerBytes) return self->close();
                              self->drain();
                            });
  }

  std::shared_ptr<Impl> owner_;
  beast::tcp_stream stream_;
  const std::size_t loop_;  // index of the loop this connection lives on
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<httplib::Request> req_;
  std::shared_ptr<httplib::Response> res_;
  std::unique_ptr<ResponseStream> writing_;
  std::string out_;  // the piece being written; its buffer serves every answer of the connection
  SocketEmitter emitter_;
  net::steady_timer stall_;       // the write-stall deadline while waiting for room
  std::uint64_t room_waits_ = 0;  // tells a stale deadline from the current one
  bool stalled_ = false;
  std::atomic<Phase> phase_{Phase::kWaiting};
  std::atomic<Clock::rep> since_{Clock::now().time_since_epoch().count()};
  Clock::time_point head_done_;
  std::size_t served_ = 0;
  std::size_t lingered_ = 0;
};

std::vector<std::unique_ptr<net::io_context>> HttpListener::Impl::make_loops(
    const ListenerLimits& limits) {
  const unsigned count = std::max(1u, limits.threads);
  std::vector<std::unique_ptr<net::io_context>> loops;
  for (unsigned i = 0; i < count; ++i) {
    loops.push_back(std::make_unique<net::io_context>(1));
    // Makes the loop's reactor (its epoll and wake-up descriptors) now rather than with its
    // first connection: what the listener holds open is then the same from the start.
    net::steady_timer make_reactor(*loops.back());
  }
  return loops;
}

int HttpListener::Impl::bind(const std::string& host, int port) {
  boost::system::error_code ec;
  tcp::resolver resolver(accept_loop_);
  const auto found = resolver.resolve(host, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    throw std::runtime_error("the address " + host + " cannot be resolved");
  }
  const tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  // "::" serves IPv4 too, as an unspecified address is expected to.
  if (!ec && endpoint.protocol() == tcp::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error(ec.message());
  return acceptor_.local_endpoint().port();
}

std::size_t HttpListener::Impl::quietest_loop() {
  std::size_t best = next_loop_ % loops_.size();
  for (std::size_t step = 1; step < loops_.size(); ++step) {
    const std::size_t i = (next_loop_ + step) % loops_.size();
    if (loop_connections_[i] < loop_connections_[best]) best = i;
  }
  next_loop_ = best + 1;
  return best;
}

void HttpListener::Impl::accept() {
  const std::size_t loop = quietest_loop();
  acceptor_.async_accept(
      net::make_strand(*loops_[loop]),
      [self = shared_from_this(), loop](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
        if (!ec) {
          auto connection = std::make_shared<Connection>(self, std::move(socket), loop);
          if (self->admit_connection(connection)) {
            connection->start();
          } else {
            connection->refuse_for_capacity();
          }
        }
        self->accept();
      });
}

bool HttpListener::Impl::admit_connection(const std::shared_ptr<Connection>& c) {
  const std::string peer = c->peer().address().to_string();
  std::shared_ptr<Connection> to_close;
  bool admitted = true;
  {
    std::lock_guard lock(mu_);
    const bool total_full = connections_.size() >= limits_.max_connections;
    const bool peer_full = per_peer_[peer] >= limits_.max_connections_per_peer;
    if (total_full || peer_full) {
      to_close = victim(peer_full && !total_full ? &peer : nullptr);
      admitted = to_close != nullptr;
    }
    if (admitted) {
      connections_[c.get()] = {c, peer};
      ++per_peer_[peer];
    }
  }
  if (to_close) to_close->close_soon();
  return admitted;
}

std::shared_ptr<HttpListener::Impl::Connection> HttpListener::Impl::victim(
    const std::string* peer) {
  for (const Phase wanted : {Phase::kWaiting, Phase::kReading}) {
    std::shared_ptr<Connection> best;
    for (auto& [ptr, e] : connections_) {
      if (peer && e.peer != *peer) continue;
      if (ptr->phase() != wanted || (best && ptr->since() >= best->since())) continue;
      if (auto locked = e.connection.lock()) best = std::move(locked);
    }
    if (best && best->mark_closing(wanted)) return best;
  }
  return nullptr;
}

void HttpListener::Impl::forget(Connection* c) {
  std::lock_guard lock(mu_);
  auto it = connections_.find(c);
  if (it == connections_.end()) return;
  if (--per_peer_[it->second.peer] == 0) per_peer_.erase(it->second.peer);
  connections_.erase(it);
  if (connections_.empty()) all_closed_.notify_all();
}

void HttpListener::Impl::run() {
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  guards.push_back(net::make_work_guard(accept_loop_));
  for (auto& loop : loops_) guards.push_back(net::make_work_guard(*loop));
  net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  std::vector<std::thread> threads;
  threads.emplace_back([this] { accept_loop_.run(); });
  for (auto& loop : loops_) {
    threads.emplace_back([&loop = *loop] {
      block_sigpipe_on_this_thread();
      loop.run();
    });
  }
  {
    std::unique_lock lock(mu_);
    all_closed_.wait(lock, [this] { return stopping_ && connections_.empty(); });
  }
  guards.clear();
  accept_loop_.stop();
  for (auto& loop : loops_) loop->stop();
  for (auto& t : threads) t.join();
}

void HttpListener::Impl::stop() {
  if (stopping_.exchange(true)) return;
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    self->acceptor_.close(ec);
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(self->mu_);
      for (auto& [ptr, e] : self->connections_) {
        if (auto c = e.connection.lock()) open.push_back(std::move(c));
      }
      if (self->connections_.empty()) self->all_closed_.notify_all();
    }
    for (auto& c : open) c->close_soon();
  });
  // run() may wait with no connection at all: wake it.
  std::lock_guard lock(mu_);
  all_closed_.notify_all();
}

HttpListener::HttpListener(ListenerLimits limits, ListenerHandlers handlers)
    : impl_(std::make_shared<Impl>(limits, std::move(handlers))) {}

HttpListener::~HttpListener() {
  impl_->stop();
  // When run() never ran, the handlers posted to the I/O context (each holding the listener)
  // run here, so the port is released and nothing is left holding the listener alive.
  impl_->accept_loop_.restart();
  impl_->accept_loop_.poll();
  for (auto& loop : impl_->loops_) {
    loop->restart();
    loop->poll();
  }
}

int HttpListener::bind(const std::string& host, int port) { return impl_->bind(host, port); }
void HttpListener::run() { impl_->run(); }
void HttpListener::stop() { impl_->stop(); }

}  // namespace tlv::server
