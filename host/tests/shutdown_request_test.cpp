// The shutdown request against listeners on 127.0.0.1: one that answers, none, and one that
// never answers.
#include "shutdown_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tlv::host {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback socket that accepts connections into its backlog but never reads or answers.
int silent_listener(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
  // reads back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // From here the kernel completes connections by itself, so a client can connect and send
  // although nothing calls accept.
  listen(fd, 4);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(ShutdownApiServer, SendsOnePostWithAnEmptyBodyWhateverTheStatus) {
  httplib::Server server;
  std::atomic<int> posts{0};
  // Starts at -1, so a handler that never ran cannot pass for one that saw an empty body.
  std::atomic<long> body_size{-1};
  std::string content_length;
  server.Post("/tolvane/shutdown", [&](const httplib::Request& req, httplib::Response& res) {
    ++posts;
    body_size = static_cast<long>(req.body.size());
    content_length = req.get_header_value("Content-Length");
    res.status = 500;  // the answer's status does not matter
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  testing::internal::CaptureStderr();
  shutdown_api_server(static_cast<std::uint16_t>(port), std::chrono::seconds(5));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  server.stop();
  // Joined before the checks because content_length is a plain string, written by the handler on a
  // server thread.
  serving.join();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(body_size, 0);
  // A client may leave the header out for an empty body or send 0; both pass.
  EXPECT_TRUE(content_length.empty() || content_length == "0") << content_length;
}

TEST(ShutdownApiServer, RefusedConnectionReturnsAtOnceWithOneErrorLine) {
  std::uint16_t port;
  close(silent_listener(port));  // the port is now free and nobody listens on it
  testing::internal::CaptureStderr();
  auto start = Clock::now();
  // The limit of 30 seconds is far above the 2 allowed below, so a call that waited it out on a
  // refused connection would fail.
  shutdown_api_server(port, std::chrono::seconds(30));
  auto took = Clock::now() - start;
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(ShutdownApiServer, SilentServerIsGivenUpAtTheTimeLimit) {
  std::uint16_t port;
  int fd = silent_listener(port);
  testing::internal::CaptureStderr();
  auto start = Clock::now();
  shutdown_api_server(port, std::chrono::milliseconds(400));
  auto took = Clock::now() - start;
  std::string log = testing::internal::GetCapturedStderr();
  close(fd);
  // The bounds bracket the 400 ms limit: under 350 ms the call gave up early, and from 1500 ms on
  // the limit did not hold.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace tlv::host
