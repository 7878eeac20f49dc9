// The real host under a display: a copy of `tolvane` beside a recording stand-in for
// tlv_api_server in a temporary folder, driven as a user would (the close request is a
// WM_DELETE_WINDOW message, what a window manager sends when the close button is pressed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "x11_windows.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

extern "C" char** environ;

// Start-up of WebKit's processes under a virtual display takes a few seconds; a minute is
// far beyond it and still ends a stuck run.
constexpr auto kPageTimeout = 60s;
constexpr auto kExitTimeout = 40s;  // the host's own shutdown limit is 30 s

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary installation: bin/ with the host (and the stand-in as tlv_api_server), work/ as
// the working directory, and the per-user folders of the web view.
class Installation {
 public:
  //! `server`: the program to install as tlv_api_server, or nullptr for none.
  explicit Installation(const char* server) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();  // "Test/case" for the cases of a table
    std::replace(name.begin(), name.end(), '/', '-');
    root_ = fs::temp_directory_path() / ("tlv-host-" + std::to_string(getpid()) + "-" + name);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    fs::copy_file(TLV_HOST_EXE, root_ / "bin" / "tolvane");
    if (server != nullptr) fs::copy_file(server, root_ / "bin" / "tlv_api_server");
  }
  ~Installation() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (HasFailure()) return;  // kept for a look at the host's output
    // WebKit's helper processes may still write their caches for a moment after the host.
    std::error_code ec;
    for (int i = 0; i < 50 && (fs::remove_all(root_, ec), ec); ++i)
      std::this_thread::sleep_for(100ms);
  }
  static bool HasFailure() { return testing::Test::HasFailure(); }

  fs::path path(const char* name) const { return root_ / name; }

  void start(std::vector<std::string> extra_env = {}) {
    // "-NAME" in `extra_env` leaves NAME out of the host's environment.
    auto dropped = [&](const std::string& entry) {
      for (auto& e : extra_env)
        if (e.starts_with('-') && entry.starts_with(e.substr(1) + "=")) return true;
      return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (!dropped(*e)) env.emplace_back(*e);
    std::erase_if(extra_env, [](const std::string& e) { return e.starts_with('-'); });
    env.push_back("XDG_DATA_HOME=" + path("data").string());
    env.push_back("XDG_CACHE_HOME=" + path("cache").string());
    env.push_back("TLV_FAKE_SERVER_RECORD=" + path("record.jsonl").string());
    env.push_back("TLV_E2E_MARKER=inherited");
    // In sanitizer builds: GTK, fontconfig and WebKit keep caches for the life of the process,
    // which the leak check at exit would count as leaks of the host.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = path("bin/tolvane").string();
    std::string work = path("work").string();
    std::string out = path("stdout.txt").string();
    std::string err = path("stderr.txt").string();
    fs::remove(out);
    fs::remove(err);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(work.c_str()) != 0) _exit(126);
      char* argv[] = {exe.data(), nullptr};
      execve(exe.c_str(), argv, envp.data());
      _exit(127);
    }
  }

  //! The host's exit status, or nullopt when it did not end within kExitTimeout.
  std::optional<int> wait_exit() {
    auto deadline = std::chrono::steady_clock::now() + kExitTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream lines(read_text(path("record.jsonl")));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> requests(const std::string& method, const std::string& url) const {
    std::vector<json> out;
    for (auto& r : records())
      if (r["event"] == "request" && r["method"] == method && r["path"] == url) out.push_back(r);
    return out;
  }
  //! Waits for the stand-in to record `method url`, or for the host to end.
  bool wait_request(const std::string& method, const std::string& url) {
    return wait_until([&] { return !requests(method, url).empty(); });
  }
  //! Waits for standard output to hold `text`.
  bool wait_stdout(const std::string& text) {
    return wait_until(
        [&] { return read_text(path("stdout.txt")).find(text) != std::string::npos; });
  }

  //! The JSON printed by the TLV_TEST_EVAL_JS seam, once it has been printed.
  std::optional<json> eval_result() {
    constexpr std::string_view kTag = "TLV_TEST_EVAL_JS ";
    if (!wait_stdout(std::string(kTag))) return std::nullopt;
    std::string out = read_text(path("stdout.txt"));
    auto start = out.find(kTag) + kTag.size();
    return json::parse(out.substr(start, out.find('\n', start) - start), nullptr, false);
  }

  pid_t pid() const { return pid_; }

 private:
  template <typename F>
  bool wait_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return done();
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path root_;
  pid_t pid_ = -1;
};

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

TEST(HostWindow, StartsTheServerServesThePageAndShutsTheServerDownOnClose) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  std::string folder = "/srv/my sd webui/Stäbel ディフュージョン";
  std::ofstream(host.path("work/app.conf.json")) << json{{"sdwebui_dir", folder}}.dump(4);
  // Beside the executable, not in the working directory: must be ignored.
  std::ofstream(host.path("bin/app.conf.json")) << R"({"sdwebui_dir": "/wrong"})";
  host.start();

  // The page asks the host for the port and loads the settings from the server there.
  ASSERT_TRUE(host.wait_request("GET", "/tolvane/global_setting"))
      << read_text(host.path("stderr.txt"));
  auto records = host.records();
  ASSERT_FALSE(records.empty());
  const json& start = records.front();
  ASSERT_EQ(start["event"], "start");
  ASSERT_EQ(start["args"].size(), 6u) << start["args"];
  EXPECT_EQ(start["args"][0], "--port");
  std::string port = start["args"][1];
  EXPECT_EQ(port, std::to_string(std::stoi(port)));
  EXPECT_EQ(start["args"][2], "--allow_cors");
  EXPECT_EQ(start["args"][3], "--enable_shutdown");
  EXPECT_EQ(start["args"][4], "--sd_webui_dir");
  EXPECT_EQ(start["args"][5], folder);
  EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), fs::canonical(host.path("work")));
  EXPECT_EQ(start["env"]["TLV_E2E_MARKER"], "inherited");
  EXPECT_EQ(host.requests("GET", "/tolvane/global_setting").front()["origin"], "tlv://localhost");
  EXPECT_TRUE(host.requests("POST", "/tolvane/shutdown").empty());

  // The server's output reaches the host's streams.
  EXPECT_TRUE(host.wait_stdout("fake server says hello on stdout\n"));
  EXPECT_NE(read_text(host.path("stderr.txt")).find("fake server says hello on stderr\n"),
            std::string::npos);

  // The one window as a window manager sees it.
  auto windows = top_level_windows(host.pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "Tolvane");
  EXPECT_EQ(windows[0].width, 800);
  EXPECT_EQ(windows[0].height, 600);
  EXPECT_EQ(windows[0].icon_width, 32);
  EXPECT_EQ(windows[0].icon_height, 32);

  ASSERT_TRUE(request_close(host.pid()));
  EXPECT_EQ(host.wait_exit(), 0);
  auto shutdowns = host.requests("POST", "/tolvane/shutdown");
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(shutdowns[0]["body_size"], 0);
  EXPECT_EQ(read_text(host.path("stderr.txt")).find("shutdown request"), std::string::npos)
      << read_text(host.path("stderr.txt"));
}

TEST(HostWindow, LocalStorageOfThePagePersistsAcrossRuns) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  host.start(
      {"TLV_TEST_EVAL_JS=localStorage.setItem('tlv-e2e', 'kept ü'); return "
       "localStorage.getItem('tlv-e2e')"});
  ASSERT_TRUE(host.wait_stdout("TLV_TEST_EVAL_JS \"kept ü\"\n"))
      << read_text(host.path("stdout.txt"));
  ASSERT_TRUE(request_close(host.pid()));
  ASSERT_EQ(host.wait_exit(), 0);

  host.start({"TLV_TEST_EVAL_JS=return localStorage.getItem('tlv-e2e')"});
  EXPECT_TRUE(host.wait_stdout("TLV_TEST_EVAL_JS \"kept ü\"\n"))
      << read_text(host.path("stdout.txt"));
  ASSERT_TRUE(request_close(host.pid()));
  EXPECT_EQ(host.wait_exit(), 0);
}

// Calls through the page's raw channel as ui/core/hostBridge.ts does: `await call(id, cmd, args)`
// gives the host's reply object.
constexpr char kCallHelper[] = R"js(
  const call = (id, cmd, args) => new Promise((resolve) => {
    const previous = window.__tlvHostReply;
    window.__tlvHostReply = (reply) => {
      if (reply.id !== id) return previous && previous(reply);
      window.__tlvHostReply = previous;
      resolve(reply);
    };
    window.webkit.messageHandlers.tlv.postMessage(JSON.stringify({ id, cmd, args }));
  });
)js";

TEST(HostWindow, RepliesReachThePageThroughItsChannel) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  std::ofstream(host.path("work/app.conf.json")) << "{}";
  host.start({std::string("TLV_TEST_EVAL_JS=") + kCallHelper + R"js(
    return [
      await call(900001, 'Greet', {}),
      await call(900002, 'greet', { name: 'Zoë' }),
      await call(900003, 'dialog.pick_folder', {}),
      await call(900004, 'fs.exists', { path: 'app.conf.json' }),
    ];)js",
              "TLV_TEST_PICK_FOLDER=/home/ann/my pictures"});
  auto replies_or = host.eval_result();
  ASSERT_TRUE(replies_or) << read_text(host.path("stderr.txt"));
  json replies = *replies_or;
  EXPECT_EQ(replies[0],
            (json{{"id", 900001}, {"ok", false}, {"error", "command Greet not found"}}));
  EXPECT_TRUE(replies[1]["result"].get<std::string>().starts_with("Hello, Zoë!")) << replies[1];
  EXPECT_EQ(replies[2]["result"], "/home/ann/my pictures");
  EXPECT_EQ(replies[3]["result"], true);
  ASSERT_TRUE(request_close(host.pid()));
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(HostWindow, RelaunchEndsTheServerAndStartsAFreshHostInTheSameFolder) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  // The new instance inherits the script: only the first one asks for the relaunch.
  host.start(
      {"TLV_TEST_EVAL_JS=if (localStorage.getItem('relaunched')) return 'second';"
       "localStorage.setItem('relaunched', '1');"
       "window.webkit.messageHandlers.tlv.postMessage("
       "JSON.stringify({id: 1, cmd: 'process.relaunch', args: {}})); return 'asked'"});
  // The host may go before the script's result is printed: its exit is what shows the relaunch.
  ASSERT_EQ(host.wait_exit(), 0) << read_text(host.path("stderr.txt"));
  EXPECT_NE(kill(host.records().front()["pid"].get<pid_t>(), 0), 0);  // the first server is gone

  // The new instance starts its own server.
  pid_t next_host = 0;
  for (int i = 0; i < 600 && next_host == 0; ++i) {
    auto starts = host.records();
    std::erase_if(starts, [](const json& r) { return r["event"] != "start"; });
    if (starts.size() >= 2) {
      EXPECT_EQ(starts[1]["cwd"], starts[0]["cwd"]);
      next_host = starts[1]["host_pid"].get<pid_t>();
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(next_host, 0);
  EXPECT_TRUE(host.requests("POST", "/tolvane/shutdown").empty());

  ASSERT_TRUE(host.wait_stdout("TLV_TEST_EVAL_JS \"second\""))
      << read_text(host.path("stdout.txt"));
  bool closed = false;
  for (int i = 0; i < 600 && !closed; ++i) {
    closed = request_close(next_host);
    if (!closed) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(closed);
  for (int i = 0; i < 400 && kill(next_host, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_NE(kill(next_host, 0), 0);
  EXPECT_EQ(host.requests("POST", "/tolvane/shutdown").size(), 1u);
}

#ifdef TLV_API_SERVER_EXE
// With the real tlv_api_server: the page, served from tlv://localhost, reads from the server at
// the host's port (the server answers its origin), and closing the window ends the server.
TEST(HostWithApiServer, PageReadsFromTheServerAndClosingEndsIt) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_API_SERVER_EXE);
  host.start({std::string("TLV_TEST_EVAL_JS=") + kCallHelper + R"js(
    const { port } = (await call(900010, 'get_tauri_conf', {})).result;
    // The host does not wait for the server to listen; neither may the page.
    for (let i = 0; i < 100; i++) {
      try {
        const res = await fetch(`http://127.0.0.1:${port}/tolvane/global_setting`);
        return { port, status: res.status };
      } catch (e) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    return { port, status: 'unreachable' };)js"});
  auto result = host.eval_result();
  ASSERT_TRUE(result) << read_text(host.path("stderr.txt"));
  // A cross-origin answer is readable only when the server allowed the page's origin.
  EXPECT_EQ((*result)["status"], 200) << *result;

  ASSERT_TRUE(request_close(host.pid()));
  EXPECT_EQ(host.wait_exit(), 0);
  std::string err = read_text(host.path("stderr.txt"));
  EXPECT_EQ(err.find("shutdown request"), std::string::npos) << err;
  // Nothing listens on the port any more.
  httplib::Client probe("127.0.0.1", (*result)["port"].get<int>());
  probe.set_connection_timeout(1, 0);
  EXPECT_FALSE(probe.Get("/tolvane/global_setting"));
}
#endif

struct FatalCase {
  const char* name;
  const char* server;
  std::vector<std::string> env;
  const char* text;
  // CTest lists the case by its name rather than by its bytes.
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class HostStart : public testing::TestWithParam<FatalCase> {};

TEST_P(HostStart, FatalErrorsEndTheHostWithTheirTextAndLeaveNoServer) {
  Installation host(GetParam().server);
  host.start(GetParam().env);
  auto status = host.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  std::string err = read_text(host.path("stderr.txt"));
  EXPECT_NE(err.find(GetParam().text), std::string::npos) << err;
  for (auto& r : host.records()) {
    if (r["event"] == "start") {
      EXPECT_NE(kill(r["pid"].get<pid_t>(), 0), 0) << "server left running";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostStart,
    testing::Values(FatalCase{"missing_server", nullptr, {}, "Failed to spawn sidecar"},
                    FatalCase{"no_display",
                              TLV_FAKE_SERVER_EXE,
                              {"-DISPLAY", "-WAYLAND_DISPLAY"},
                              "error while running the application"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
