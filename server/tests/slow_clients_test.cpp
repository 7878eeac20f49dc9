// Slow, silent and surplus clients cannot starve the others: dripping heads hold no worker, a
// head that takes too long is cut off, and at the connection caps idle connections make room
// first. Over real sockets on loopback; every wait is on an event, with a deadline as a net.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "routes/api.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

constexpr int kSafetyNetMs = 20'000;

//! A loopback connection that sends only what it is told to.
class Client {
 public:
  explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    connected_ = connect_loopback(fd_, port);
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send_text(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  //! True while the server has neither closed the connection nor answered on it.
  bool still_open_and_unanswered() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  //! Waits for the server to close the connection; what it sent before.
  std::string wait_closed() {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kSafetyNetMs) <= 0) return out + "<no close>";
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(SlowClients, DrippingAndSilentConnectionsDoNotDelayOthers) {
  TestServer server;
  const std::string head_start =
      "GET /tolvane/global_setting HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\n";
  // More of them than the server has workers: with a worker per connection these would stall
  // every other client.
  constexpr int kDrippers = 100;
  std::vector<std::unique_ptr<Client>> drippers;
  for (int i = 0; i < kDrippers; ++i) {
    drippers.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(drippers.back()->connected());
    if (i % 2 == 0) ASSERT_TRUE(drippers.back()->send_text(head_start));  // the others are silent
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kDrippers; i += 2) {
      ASSERT_TRUE(drippers[i]->send_text("X-Drip-" + std::to_string(round) + ": 1\r\n"));
    }
    auto client = server.client();
    auto res = client->Get("/tolvane/global_setting");
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200);
  }
  // The answers above came while every dripper was still connected and waiting.
  for (auto& d : drippers) EXPECT_TRUE(d->still_open_and_unanswered());
}

//! A listener of its own with small limits, answering every request with "ok".
class SmallListener {
 public:
  explicit SmallListener(ListenerLimits limits) : listener_(limits, handlers()) {
    port_ = listener_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { listener_.run(); });
  }
  ~SmallListener() {
    listener_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static ListenerHandlers handlers() {
    ListenerHandlers h;
    h.admit = [](const httplib::Request&, httplib::Response&) { return true; };
    h.handle = [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    };
    return h;
  }
  HttpListener listener_;
  int port_ = 0;
  std::thread thread_;
};

TEST(SlowClients, AHeadThatTakesTooLongIsCutOff) {
  ListenerLimits limits;
  limits.head_deadline = std::chrono::milliseconds(200);
  SmallListener listener(limits);
  Client dripper(listener.port());
  ASSERT_TRUE(dripper.send_text("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(dripper.send_text("X-One: 1\r\n"));
  // No answer, just the close once the deadline has passed (the head never completes).
  EXPECT_EQ(dripper.wait_closed(), "");
}

TEST(SlowClients, AtTheCapsIdleConnectionsMakeRoomFirst) {
  ListenerLimits limits;
  limits.max_connections = 4;
  SmallListener listener(limits);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Client>(listener.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The fifth is served; the oldest idle one was closed for it, unanswered.
  Client fifth(listener.port());
  ASSERT_TRUE(fifth.send_text("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(fifth.wait_closed().find("200 OK"), std::string::npos);
  EXPECT_EQ(idle.front()->wait_closed(), "");
}

TEST(SlowClients, ConnectionsOverTheCapsWithNothingIdleAre503) {
  ListenerLimits limits;
  limits.max_connections_per_peer = 2;
  ListenerHandlers hold;
  std::mutex mu;
  std::condition_variable cv;
  int busy = 0;
  bool release = false;
  hold.admit = [](const httplib::Request&, httplib::Response&) { return true; };
  hold.handle = [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++busy;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    res.set_content("ok", "text/plain");
  };
  HttpListener listener(limits, hold);
  const int port = listener.bind("127.0.0.1", 0);
  std::thread serving([&] { listener.run(); });
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  Client a(port), b(port);
  ASSERT_TRUE(a.send_text(request));
  ASSERT_TRUE(b.send_text(request));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::milliseconds(kSafetyNetMs), [&] { return busy == 2; }));
  }
  Client third(port);
  EXPECT_NE(third.wait_closed().find("503"), std::string::npos);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_NE(a.wait_closed().find("200 OK"), std::string::npos);
  EXPECT_NE(b.wait_closed().find("200 OK"), std::string::npos);
  listener.stop();
  serving.join();
}

}  // namespace
}  // namespace tlv::server::testing
