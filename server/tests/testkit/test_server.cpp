// TestServer, TempDir and the small HTTP helpers of the test harness; see testkit.h.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "testkit/testkit.h"

namespace tlv::server::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tlv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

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
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>(i & 0xFF);
  write_file(t / "clip.mp4", clip);
  write_file(t / "notes.html", "<script>alert(1)</script>");
  write_png(t / "sub" / "c.png", 8, 8);
  write_png(t / "sub" / "deeper" / "d.png", 8, 8);
  fs::create_directories(t / "empty");

  ServerOptions options;
  options.port = 0;
  options.host = "127.0.0.1";
  options.allow_cors = true;
  options.enable_shutdown = true;
  options.data_dir = data_dir();
  if (configure) configure(options);
  server_ = std::make_unique<ApiServer>(options);
  port_ = server_->bind();
  thread_ = std::thread([this] {
    server_->serve();
    stopped_ = true;
  });
}

TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

bool TestServer::wait_stopped(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!stopped_ && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return stopped_;
}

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

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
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
  auto j = nlohmann::json::parse(result->body, nullptr, false);
  if (j.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << result->body.substr(0, 200);
    return nullptr;
  }
  return j;
}

std::string detail_of(const httplib::Result& result) {
  if (!result) return "";
  auto j = nlohmann::json::parse(result->body, nullptr, false);
  if (!j.is_object() || !j.contains("detail")) return "";
  return j["detail"].is_string() ? j["detail"].get<std::string>() : j["detail"].dump();
}

}  // namespace tlv::server::testing
