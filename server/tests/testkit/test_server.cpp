// TestServer, TempDir and the small HTTP helpers of the test harness; see testkit.h.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "testkit/testkit.h"

namespace tlv::server::testing {

namespace fs = std::filesystem;

// Sets up the world a test runs in and talks to it over HTTP. A fresh temporary folder is filled
// with sample files, then a real server is bound and served on its own thread while the test sends
// requests from outside. The request helpers go through httplib, and a raw socket path serves
// checks on exact bytes. On teardown the server is stopped and joined before the folder is
// removed, because the folder is the first member and so is destroyed last.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tlv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

// Owner rights are added back first, since a folder a test made read-only could not be emptied.
// The error_code overloads keep the destructor from throwing on file system errors.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

TestServer::TestServer(std::function<void(ServerOptions&)> configure) {
  const fs::path t = tree();
  write_png(t / "a.png", 16, 12, {{"parameters", kSampleInfotext}});
  write_file(t / "a.txt", "a cat sitting on a chair");
  write_jpeg(t / "b.jpg", 20, 10);
  std::string clip(4096, '\0');
  // Each byte equals its offset modulo 256, so offset 300 holds 44 and a test can tell which part
  // of the file it received.
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>(i & 0xFF);
  write_file(t / "clip.mp4", clip);
  write_file(t / "notes.html", "<script>alert(1)</script>");
  write_png(t / "sub" / "c.png", 8, 8);
  write_png(t / "sub" / "deeper" / "d.png", 8, 8);
  fs::create_directories(t / "empty");

  ServerOptions options;
  // Port 0 lets the system pick a free port, so servers in parallel tests do not collide; bind()
  // returns the real one.
  options.port = 0;
  options.host = "127.0.0.1";
  options.allow_cors = true;
  options.enable_shutdown = true;
  options.data_dir = data_dir();
  // Runs after the defaults are set, so a test can override each of them, and after the tree is
  // written.
  if (configure) configure(options);
  server_ = std::make_unique<ApiServer>(options);
  // Binding happens before the thread starts, so port_ is already known when the constructor
  // returns.
  port_ = server_->bind();
  thread_ = std::thread([this] {
    server_->serve();
    stopped_ = true;
  });
}

// The thread is inside serve() on server_, so it has to be stopped and joined before the object is
// destroyed.
TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

// Polls every 5 ms and reads the flag once more at the end, so a stop right at the deadline still
// counts.
bool TestServer::wait_stopped(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!stopped_ && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return stopped_;
}

// Each call builds a new client, so requests from different threads share no connection.
std::unique_ptr<httplib::Client> TestServer::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_connection_timeout(std::chrono::seconds(10));
  c->set_read_timeout(std::chrono::seconds(10));
  c->set_write_timeout(std::chrono::seconds(10));
  return c;
}

httplib::Result TestServer::get(const std::string& path, const httplib::Headers& headers) const {
  return client()->Get("/tolvane" + path, headers);
}

httplib::Result TestServer::post_json(const std::string& path, const nlohmann::json& body,
                                      const httplib::Headers& headers) const {
  return client()->Post("/tolvane" + path, headers, body.dump(), "application/json");
}

httplib::Result TestServer::delete_json(const std::string& path, const nlohmann::json& body,
                                        const httplib::Headers& headers) const {
  return client()->Delete("/tolvane" + path, headers, body.dump(), "application/json");
}

bool connect_loopback(int fd, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Returns "" when the connection or the full send fails. Otherwise it reads until the peer closes;
// if the peer keeps the connection open, the loop ends only after 10 s without data.
std::string raw_http(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string response;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program.
  if (connect_loopback(fd, port) && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                        static_cast<ssize_t>(request.size())) {
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
      response.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return response;
}

std::string raw_header(const std::string& response, const std::string& name) {
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  std::size_t pos = 0;
  // Each pass moves to the text after a line break, which skips the status line.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    const auto colon = head.find(':', pos);
    const auto end = head.find("\r\n", pos);
    if (colon == std::string::npos || colon > end) continue;
    // The prefix match alone would accept "ETag-Old" for "ETag"; requiring the colon right after
    // the name rules that out.
    if (strncasecmp(head.c_str() + pos, name.c_str(), name.size()) == 0 &&
        colon - pos == name.size()) {
      std::size_t v = colon + 1;
      while (v < head.size() && head[v] == ' ') ++v;
      return head.substr(v, (end == std::string::npos ? head.size() : end) - v);
    }
  }
  return "";
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // A char may be negative, which isalnum does not accept and which would index kHex wrongly.
    // The byte 0xC3 becomes "%C3": 0xC3 >> 4 is 12 and 0xC3 & 15 is 3.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

nlohmann::json json_of(const httplib::Result& result) {
  if (!result) {
    ADD_FAILURE() << "no response: " << httplib::to_string(result.error());
    return nullptr;
  }
  // With exceptions turned off, bad input gives a discarded value, which is reported as a test
  // failure without ending the test.
  auto j = nlohmann::json::parse(result->body, nullptr, false);
  if (j.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << result->body.substr(0, 200);
    return nullptr;
  }
  return j;
}

// Unlike json_of, this records no failure: a missing answer or a body that is not a JSON object
// just gives "". A detail that is not a string comes back as its JSON text.
std::string detail_of(const httplib::Result& result) {
  if (!result) return "";
  auto j = nlohmann::json::parse(result->body, nullptr, false);
  if (!j.is_object() || !j.contains("detail")) return "";
  return j["detail"].is_string() ? j["detail"].get<std::string>() : j["detail"].dump();
}

}  // namespace tlv::server::testing
