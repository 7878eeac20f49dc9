// The HTTP test harness of tlv_api_server: a real ApiServer in-process on 127.0.0.1 port 0 with
// a temporary data folder and a temporary tree of generated pictures, a small HTTP client, the
// picture writers, and a runner for the tlv_api_server program itself. Every
// server/tests/*_test.cpp links it (library tlv_server_testkit).
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/api_server.h"
#include "config/options.h"

namespace tlv::server::testing {

//! A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

//! The generation parameters written into tree()/a.png, in the web UI's infotext form.
inline constexpr const char* kSampleInfotext =
    "a cat sitting on a chair, masterpiece\n"
    "Negative prompt: blurry\n"
    "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 16x12, Model: testmodel";

//! A running server and the folders it works in:
//!   root()/data  the data folder (database, thumbnails, .env)
//!   root()/tree  generated files: a.png (16x12 with kSampleInfotext), a.txt (its caption),
//!                b.jpg (20x10), clip.mp4 (4096 bytes 0,1,...,255,0,...), notes.html,
//!                sub/c.png (8x8), sub/deeper/d.png (8x8), empty/ (a folder with nothing)
class TestServer {
 public:
  //! `configure` may change the options before the server starts (defaults: port 0,
  //! 127.0.0.1, --allow_cors, --enable_shutdown, data folder root()/data).
  explicit TestServer(std::function<void(ServerOptions&)> configure = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return root() / "data"; }
  std::filesystem::path tree() const { return root() / "tree"; }
  ApiServer& server() { return *server_; }
  ServerContext& context() { return server_->context(); }

  //! A client for this server (Host header 127.0.0.1:PORT, 10 s time-outs).
  std::unique_ptr<httplib::Client> client() const;

  //! Requests below /tolvane: get("/files?folder_path=" + url_encode(p)).
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const;
  httplib::Result post_json(const std::string& path, const nlohmann::json& body,
                            const httplib::Headers& headers = {}) const;
  httplib::Result delete_json(const std::string& path, const nlohmann::json& body,
                              const httplib::Headers& headers = {}) const;

  //! Waits until serve() returned (after /shutdown); false on time-out.
  bool wait_stopped(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  TempDir dir_;
  std::unique_ptr<ApiServer> server_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  int port_ = 0;
};

//! Connects the TCP socket `fd` (its options set as the test wants) to 127.0.0.1:`port`.
bool connect_loopback(int fd, int port);

//! Sends `request` (the whole request text, which should say "Connection: close") to the
//! port as is and returns the whole answer as received. httplib's client percent-decodes
//! response header values, so exact header bytes are checked through this.
std::string raw_http(int port, const std::string& request);

//! The value of header `name` in a raw answer (case-insensitive name), or "".
std::string raw_header(const std::string& response, const std::string& name);

//! Percent-encodes a query value the way the UI does (encodeURIComponent).
std::string url_encode(std::string_view text);

//! The response body parsed as JSON (a failing gtest assertion and null when it is not).
nlohmann::json json_of(const httplib::Result& result);

//! The "detail" of an error answer as text ("" when absent).
std::string detail_of(const httplib::Result& result);

//! Writes a PNG of width x height (an RGB gradient) with tEXt chunks (key, text), creating
//! parent folders.
void write_png(const std::filesystem::path& file, int width, int height,
               const std::vector<std::pair<std::string, std::string>>& text_chunks = {});

//! Writes a baseline JPEG of width x height through libvips.
void write_jpeg(const std::filesystem::path& file, int width, int height);

//! Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& file, std::string_view bytes);

//! The tlv_api_server program run as a child process (stdout and stderr captured).
class ServerProcess {
 public:
  //! Starts the program with `args`; `env` adds to (or, with an empty value, removes from) the
  //! test's own environment.
  ServerProcess(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
  ~ServerProcess();  // kills the child if it still runs

  //! Waits for a line of standard output containing `text`; returns it, or "" on time-out.
  std::string wait_for_output(const std::string& text,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  //! Sends a signal to the child (SIGTERM, ...).
  void send_signal(int signal);
  //! Waits for the exit; returns the exit status, or -1 on time-out.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string out() const;  // everything read from standard output so far
  std::string err() const;  // everything read from standard error so far

 private:
  struct State;
  std::shared_ptr<State> state_;
};

//! The listening port printed by a ServerProcess ("... http://127.0.0.1:PORT/tolvane"), or 0.
int port_from_listen_line(const std::string& line);

//! tlv_api_server run as a child on a data folder, scanning `scanned`, for the tests that kill it
//! with SIGKILL in the middle of its work and start it again on the same folder.
class KillableServer {
 public:
  //! Starts the program and waits until it listens (port() is 0 when it never did).
  KillableServer(const std::filesystem::path& data_dir,
                 const std::vector<std::filesystem::path>& scanned,
                 const std::map<std::string, std::string>& env = {});

  int port() const { return port_; }
  //! SIGKILL, then waits for the child to end.
  void kill_now();

  //! Requests under /tolvane with a time limit long enough for a whole index update.
  httplib::Result get(const std::string& path) const;
  httplib::Result post_json(const std::string& path, const nlohmann::json& body) const;

 private:
  ServerProcess process_;
  int port_ = 0;
};

}  // namespace tlv::server::testing
