// A file answer larger than the socket takes at once, over real loopback sockets: its bytes are
// exact however often the socket fills (whole, one range, several ranges, HEAD), a client that
// stops reading loses its connection at the write-stall deadline, and one that goes away
// mid-answer leaves the server serving. Every wait is on an event, with a deadline as a net.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "http/listener.h"
#include "routes/file_serving.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSafetyNetMs = 20'000;
// Several times what a loopback socket buffers, so the answer waits for room again and again.
constexpr std::size_t kFileBytes = 12u << 20;

char byte_at(std::size_t i) { return static_cast<char>((i * 7 + i / 4096) & 0xFF); }

//! A raw loopback client with a small receive buffer, reading when told to.
class Reader {
 public:
  explicit Reader(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    connected_ = connect_loopback(fd_, port);
  }
  ~Reader() { close(fd_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool connected() const { return connected_; }
  bool send_text(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  //! Reads up to `limit` bytes (fewer when the server closes first).
  std::string read(std::size_t limit = std::string::npos) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kSafetyNetMs) <= 0) return out + "<stuck>";
      const ssize_t n = recv(fd_, buf, std::min(sizeof buf, limit - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

//! A listener whose every request is answered with one file through the /file code, telling
//! of each answer it finished (written whole or not).
class FileListener {
 public:
  FileListener(const fs::path& file, ListenerLimits limits) : listener_(limits, handlers(file)) {
    port_ = listener_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { listener_.run(); });
  }
  ~FileListener() {
    listener_.stop();
    thread_.join();
  }
  int port() const { return port_; }

  //! Waits until `count` answers have been finished.
  bool wait_finished(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kSafetyNetMs),
                        [&] { return finished_ >= count; });
  }

 private:
  ListenerHandlers handlers(const fs::path& file) {
    ListenerHandlers h;
    h.admit = [](const httplib::Request&, httplib::Response&) { return true; };
    h.handle = [file](const httplib::Request& req, httplib::Response& res) {
      files::serve_file(req, res, file, "", false);
    };
    h.log = [this](const httplib::Request&, const httplib::Response&, double) {
      std::lock_guard lock(mu_);
      ++finished_;
      cv_.notify_all();
    };
    return h;
  }
  HttpListener listener_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int finished_ = 0;
};

class FileSending : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "clip.mp4";
    std::string bytes(kFileBytes, '\0');
    for (std::size_t i = 0; i < kFileBytes; ++i) bytes[i] = byte_at(i);
    std::ofstream(file_, std::ios::binary) << bytes;
  }
  static std::string request(const std::string& method, const std::string& extra = "") {
    return method + " /file HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
  }
  static std::string expected(std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t i = first; i <= last; ++i) out += byte_at(i);
    return out;
  }
  TempDir dir_;
  fs::path file_;
};

TEST_F(FileSending, BytesAreExactWhenTheSocketFillsAgainAndAgain) {
  FileListener server(file_, {});
  const std::size_t last = kFileBytes - 1;
  struct Case {
    std::string name, method, range, status;
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // expected byte runs, in order
  } cases[] = {
      {"whole", "GET", "", "200 OK", {{0, last}}},
      {"one range", "GET", "bytes=100-9000000", "206 Partial Content", {{100, 9000000}}},
      {"two ranges", "GET", "bytes=0-9,7000000-", "206 Partial Content", {{0, 9}, {7000000, last}}},
      {"HEAD", "HEAD", "", "200 OK", {}},
  };
  for (const auto& c : cases) {
    Reader client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(
        client.send_text(request(c.method, c.range.empty() ? "" : "Range: " + c.range + "\r\n")));
    const std::string answer = client.read();
    const std::size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.name;
    const std::string head = answer.substr(0, head_end + 4);
    const std::string body = answer.substr(head_end + 4);
    EXPECT_NE(head.find(c.status), std::string::npos) << c.name << ": " << head;
    const std::string length = "Content-Length: ";
    const std::size_t at = head.find(length);
    ASSERT_NE(at, std::string::npos) << c.name;
    const std::size_t promised = std::stoull(head.substr(at + length.size()));
    if (c.method == "HEAD") {
      EXPECT_EQ(promised, kFileBytes);
      EXPECT_EQ(body, "");
      continue;
    }
    EXPECT_EQ(body.size(), promised) << c.name;
    // Each run of file bytes appears whole and in order (multipart heads lie between them).
    std::size_t from = 0;
    for (const auto& [first, end] : c.parts) {
      const std::size_t found = body.find(expected(first, end), from);
      ASSERT_NE(found, std::string::npos) << c.name << ": bytes " << first << "-" << end;
      from = found + (end - first + 1);
    }
    if (c.parts.size() == 1) {
      EXPECT_EQ(body, expected(c.parts[0].first, c.parts[0].second)) << c.name;
    }
  }
}

TEST_F(FileSending, AClientThatStopsReadingIsCutOffAtTheStallDeadline) {
  ListenerLimits limits;
  limits.write_stall = std::chrono::milliseconds(200);
  FileListener server(file_, limits);
  Reader stalled(server.port());
  ASSERT_TRUE(stalled.send_text(request("GET")));
  ASSERT_TRUE(server.wait_finished(1));  // given up on, not written whole
  EXPECT_LT(stalled.read().size(), kFileBytes);
}

TEST_F(FileSending, AClientGoneMidAnswerLeavesTheServerServing) {
  FileListener server(file_, {});
  {
    Reader gone(server.port());
    ASSERT_TRUE(gone.send_text(request("GET")));
    EXPECT_EQ(gone.read(100000).size(), 100000u);
  }  // closed with most of the answer unread: the server's next sends fail (EPIPE, reset)
  ASSERT_TRUE(server.wait_finished(1));
  Reader next(server.port());
  ASSERT_TRUE(next.send_text(request("GET", "Range: bytes=0-9\r\n")));
  const std::string answer = next.read();
  EXPECT_NE(answer.find("206 Partial Content"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 10), expected(0, 9));
}

}  // namespace
}  // namespace tlv::server::testing
