// The real host under a display: a copy of `tolvane` beside a recording stand-in for
// tlv_api_server in a temporary folder, driven as a user would (the close request is a
// WM_DELETE_WINDOW message, what a window manager sends when the close button is pressed).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installation.h"
#include "x11_windows.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tlv::host::test::has_display;
using tlv::host::test::Installation;
using tlv::host::test::kCallHelper;
using tlv::host::test::read_text;

namespace {

TEST(HostWindow, StartsTheServerServesThePageAndShutsTheServerDownOnClose) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  std::string folder = host.path("my sd webui/Stäbel ディフュージョン").string();
  fs::create_directories(folder);  // one that is missing is shown in a dialog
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
       "window.dispatchEvent(new CustomEvent('tlv-host-call', {cancelable: true, detail: "
       "JSON.stringify({id: 1, cmd: 'process.relaunch', args: {}})})); return 'asked'"});
  // The host may go before the script's result is printed: its exit is what shows the relaunch.
  ASSERT_EQ(host.wait_exit(), 0) << read_text(host.path("stderr.txt"));
  EXPECT_NE(kill(host.records().front()["pid"].get<pid_t>(), 0), 0);  // the first server is gone

  // The new instance starts its own server.
  ASSERT_TRUE(host.wait_until([&] { return host.hosts().size() >= 2; }));
  auto starts = host.records("start");
  EXPECT_EQ(starts[1]["cwd"], starts[0]["cwd"]);
  pid_t next_host = starts[1]["host_pid"].get<pid_t>();
  EXPECT_EQ(host.shutdowns(), 0u);
  // The process is named after the program, as the first one was.
  EXPECT_EQ(read_text("/proc/" + std::to_string(next_host) + "/comm"), "tolvane\n");

  ASSERT_TRUE(host.wait_stdout("TLV_TEST_EVAL_JS \"second\""))
      << read_text(host.path("stdout.txt"));
  host.close(next_host);
  EXPECT_EQ(host.shutdowns(), 1u);
}

#ifdef TLV_API_SERVER_EXE
// With the real tlv_api_server: the page, served from tlv://localhost, reads from the server at
// the host's port (the server answers its origin), and closing the window ends the server,
// which closes its index first: no write-ahead log is left beside it.
TEST(HostWithApiServer, PageReadsFromTheServerAndClosingEndsItCleanly) {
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
  EXPECT_TRUE(fs::exists(host.path("data/tolvane/tolvane.db")));
  EXPECT_FALSE(fs::exists(host.path("data/tolvane/tolvane.db-wal"))) << err;
}

// Folder listings reach the page through the host's scheme, relayed to the server: the
// server's answer as it was sent (decoded), its error status and detail as well, and never an
// answer kept from an earlier call.
TEST(HostWithApiServer, ListingsAreRelayedThroughTheAssetScheme) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_API_SERVER_EXE);
  const fs::path pictures = host.path("pictures");
  fs::create_directories(pictures);
  std::ofstream(pictures / "a.png") << "not really a picture";
  const std::string script = R"js(
    const folder = )js" + json(pictures.string()).dump() +
                             R"js(
    const list = async (path) => {
      for (let i = 0; i < 100; i++) {
        try {
          const res = await fetch('/api/files?folder_path=' + encodeURIComponent(path))
          return { status: res.status, type: res.headers.get('Content-Type'), body: await res.json() }
        } catch (e) {
          await new Promise((r) => setTimeout(r, 100))  // the server may not listen yet
        }
      }
      return 'unreachable'
    }
    const first = await list(folder)
    await call(900020, 'fs.write_text_file', { path: folder + '/b.png', contents: 'x' })
    const names = (r) => r.body.files.map((f) => f.name).sort()
    const second = await list(folder)
    const missing = await list(folder + '/gone')
    return { first: { ...first, body: names(first) }, second: names(second), missing })js";
  host.start({std::string("TLV_TEST_EVAL_JS=") + kCallHelper + script});
  auto result = host.eval_result();
  ASSERT_TRUE(result) << read_text(host.path("stderr.txt"));
  EXPECT_EQ((*result)["first"]["status"], 200) << *result;
  EXPECT_EQ((*result)["first"]["type"], "application/json") << *result;
  EXPECT_EQ((*result)["first"]["body"], json::array({"a.png"}));
  EXPECT_EQ((*result)["second"], json::array({"a.png", "b.png"}));
  EXPECT_GE((*result)["missing"]["status"].get<int>(), 400) << *result;
  EXPECT_TRUE((*result)["missing"]["body"].contains("detail")) << *result;
  ASSERT_TRUE(request_close(host.pid()));
  EXPECT_EQ(host.wait_exit(), 0);
}
#endif

struct FatalCase {
  const char* name;
  const char* server;
  std::vector<std::string> env;
  const char* text;
  bool dialog;  // shown in a message dialog too (there is a display to show it on)
  // CTest lists the case by its name rather than by its bytes.
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class HostStart : public testing::TestWithParam<FatalCase> {};

TEST_P(HostStart, FatalErrorsEndTheHostWithTheirTextAndLeaveNoServer) {
  if (GetParam().dialog && !has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(GetParam().server);
  host.start(GetParam().env);
  if (GetParam().dialog) {
    // Someone who started the app from a menu sees why it did not start; closing the
    // dialog ends the host.
    ASSERT_TRUE(host.wait_until([&] { return !top_level_windows(host.pid()).empty(); }))
        << read_text(host.path("stderr.txt"));
    EXPECT_NE(read_text(host.path("stderr.txt")).find(GetParam().text), std::string::npos);
    ASSERT_TRUE(request_close(host.pid()));
  }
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
    testing::Values(FatalCase{"missing_server", nullptr, {}, "Failed to spawn sidecar", true},
                    FatalCase{"no_display",
                              TLV_FAKE_SERVER_EXE,
                              {"-DISPLAY", "-WAYLAND_DISPLAY"},
                              "error while running the application",
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
