// The real host behaves like a desktop program: Ctrl+Q closes through the shutdown path, the
// zoom and the window's size are kept for the next start, a killed web process comes back
// (and a second death asks instead of looping), and start-up problems are shown.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using tlv::host::test::read_text;

namespace {

// The web processes WebKit started for host `pid` (its direct children of that name).
std::vector<pid_t> web_processes(pid_t host) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    int ppid = 0;
    char state;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == host && comm.starts_with("WebKitWebProces")) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(HostManners, CtrlQClosesThroughTheShutdownPathAndZoomAndSizeAreKept) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  fs::create_directories(host.path("config/tolvane"));
  std::ofstream(host.path("config/tolvane/host.json"))
      << R"({"window": {"width": 900, "height": 640}})";
  host.start({"TLV_TEST_EVAL_JS=return 'up'"});
  ASSERT_TRUE(host.eval_result()) << read_text(host.path("stderr.txt"));
  auto windows = top_level_windows(host.pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].width, 900);
  EXPECT_EQ(windows[0].height, 640);

  ASSERT_TRUE(press_key(host.pid(), "plus", true));
  ASSERT_TRUE(press_key(host.pid(), "plus", true));
  ASSERT_TRUE(press_key(host.pid(), "minus", true));
  ASSERT_TRUE(press_key(host.pid(), "q", true));
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_EQ(host.shutdowns(), 1u);
  json saved = json::parse(read_text(host.path("config/tolvane/host.json")));
  EXPECT_NEAR(saved["zoom"].get<double>(), 1.1, 1e-9) << saved;
  EXPECT_EQ(saved["window"]["width"], 900) << saved;
  EXPECT_EQ(saved["window"]["height"], 640) << saved;
  EXPECT_TRUE(saved["window"].contains("x")) << saved;
}

TEST(HostManners, AKilledWebProcessComesBackAndASecondDeathAsks) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  // The second run waits for the page's notice (the English text) to appear.
  host.start({R"js(TLV_TEST_EVAL_JS=
    if (!localStorage.getItem('loaded')) { localStorage.setItem('loaded', '1'); return 'first' }
    await new Promise((resolve) => {
      const check = () => document.body.innerText.includes('was reloaded') && resolve();
      new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true });
      check();
    });
    return location.href;)js"});
  ASSERT_TRUE(host.eval_result()) << read_text(host.path("stderr.txt"));

  auto kill_web_process = [&] {
    auto pids = web_processes(host.pid());
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
  };
  kill_web_process();
  // The page loads again (the test script runs once more) in a new web process, and says why.
  ASSERT_TRUE(host.wait_until([&] { return host.results().size() >= 2; }))
      << read_text(host.path("stderr.txt"));
  EXPECT_EQ(host.results()[1], "tlv://localhost/index.html");

  kill_web_process();
  ASSERT_TRUE(host.wait_until([&] { return top_level_windows(host.pid()).size() == 2; }))
      << read_text(host.path("stderr.txt"));
  EXPECT_EQ(host.results().size(), 2u);  // no reload behind the dialog
  // Closing answers the dialog, then the window goes the usual way.
  host.close(host.pid());
  EXPECT_EQ(host.shutdowns(), 1u);
}

struct StartProblem {
  const char* name;
  const char* launch_config;  // app.conf.json, "" for none
  std::vector<std::string> env;
  const char* text;  // on standard error, and in the dialog
  friend void PrintTo(const StartProblem& c, std::ostream* os) { *os << c.name; }
};

class HostStartProblem : public testing::TestWithParam<StartProblem> {};

TEST_P(HostStartProblem, IsShownInADialogOverTheWindow) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  if (*GetParam().launch_config)
    std::ofstream(host.path("work/app.conf.json")) << GetParam().launch_config;
  host.start(GetParam().env);
  ASSERT_TRUE(host.wait_until([&] { return top_level_windows(host.pid()).size() == 2; }))
      << read_text(host.path("stderr.txt"));
  std::string err = read_text(host.path("stderr.txt"));
  EXPECT_NE(err.find(GetParam().text), std::string::npos) << err;
  host.close(host.pid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostStartProblem,
    testing::Values(
        StartProblem{"server_ends",
                     "",
                     {"TLV_FAKE_SERVER_FAIL=cannot listen on 127.0.0.1: address in use"},
                     "The Tolvane server stopped: cannot listen on 127.0.0.1: address in use\n"
                     "exit status 2"},
        StartProblem{"web_ui_folder_gone",
                     R"({"sdwebui_dir": "/nonexistent/stable-diffusion-webui"})",
                     {},
                     "The Stable Diffusion web UI folder in app.conf.json is missing: "
                     "/nonexistent/stable-diffusion-webui\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A private session bus for the single-instance tests, ended with the test.
class SessionBus {
 public:
  SessionBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr)
      address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    pclose(out);
  }
  ~SessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  [[nodiscard]] std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  [[nodiscard]] bool ok() const { return pid_ > 0 && !address_.empty(); }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

TEST(HostManners, ASecondStartInTheSameFolderLeavesItToTheFirst) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  SessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  Installation host(TLV_FAKE_SERVER_EXE);
  host.start({bus.env(), "NO_AT_BRIDGE=1", "TLV_TEST_EVAL_JS=return 'first'"});
  ASSERT_TRUE(host.eval_result()) << read_text(host.path("stderr.txt"));

  // Same working folder: hands over to the running one, starts no server, shows nothing.
  pid_t second = host.spawn({bus.env(), "NO_AT_BRIDGE=1"});
  int status = -1;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(host.records("start").size(), 1u);

  // Another working folder has its own configuration: it runs beside the first.
  Installation other(TLV_FAKE_SERVER_EXE, {.name_prefix = "tlv-host-other-"});
  other.start({bus.env(), "NO_AT_BRIDGE=1", "TLV_TEST_EVAL_JS=return 'other'"});
  ASSERT_TRUE(other.eval_result()) << read_text(other.path("stderr.txt"));
  EXPECT_EQ(top_level_windows(host.pid()).size(), 1u);
  other.close(other.pid());
  host.close(host.pid());
  EXPECT_EQ(host.shutdowns(), 1u);
}

TEST(HostManners, ARelaunchGetsTheApplicationIdBack) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  SessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  Installation host(TLV_FAKE_SERVER_EXE, {.output = tlv::host::test::Output::kAppended});
  host.start({bus.env(), "NO_AT_BRIDGE=1",
              "TLV_TEST_EVAL_JS=if (localStorage.getItem('relaunched')) return 'second';"
              "localStorage.setItem('relaunched', '1');"
              "window.dispatchEvent(new CustomEvent('tlv-host-call', {cancelable: true, detail: "
              "JSON.stringify({id: 1, cmd: 'process.relaunch', args: {}})})); return 'asked'"});
  ASSERT_EQ(host.wait_exit(), 0) << read_text(host.path("stderr.txt"));
  // Had the first still held the id, the new one would have handed over to it and ended.
  ASSERT_TRUE(host.wait_stdout("TLV_TEST_EVAL_JS \"second\""))
      << read_text(host.path("stdout.txt"));
  host.close(host.hosts().back());
}

}  // namespace
