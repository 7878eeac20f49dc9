// The first-start screen in the real desktop window: a copy of `tolvane` beside the recording
// stand-in server, started without app.conf.json. The page writes the default file and shows
// the dialog once; choosing a web UI folder (answered by the folder-picker test seam) stores
// it, shuts the server down and relaunches the host, whose new server gets the folder. With
// the real server, the start page's "+" adds a folder through the same picker seam.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "installation.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tlv::host::test::has_display;
using tlv::host::test::Installation;
using tlv::host::test::read_text;

namespace {

// The start of every page script below: `await until(f, ms)` polls f every 100 ms and gives its
// first truthy value, or null once `ms` have passed.
constexpr char kUntil[] = R"js(
    const until = async (f, ms) => {
      for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
        const v = f();
        if (v) return v;
      }
      return null;
    };
)js";

// The page script, run by the TLV_TEST_EVAL_JS seam in every instance (a relaunched host
// inherits it). It waits for the first-start dialog; with `pick` it presses the folder button
// once per installation. It reports "dialog", "picked" or "no dialog".
std::string page_script(bool pick) {
  return std::string(kUntil) + R"js(
    const again = localStorage.getItem('tlv-first-start-picked');
    const button = await until(() => document.querySelector('.n-dialog .pick-sd-webui'), again ? 6000 : 20000);
    if (!button) return 'no dialog';
    const title = document.querySelector('.n-dialog').textContent;
    if (!title.includes('first time using the application')) return 'other dialog: ' + title;
    if (!)js" +
         (pick ? "true" : "false") + R"js( || again) return 'dialog';
    localStorage.setItem('tlv-first-start-picked', '1');
    button.click();
    return 'picked';)js";
}

// For the settings page's restart: the first instance opens the settings page and presses
// "Initiate software startup configuration" and confirms; the relaunched one reports whether
// the first-start dialog came back.
constexpr char kRestartScript[] = R"js(
    if (!localStorage.getItem('tlv-restart-asked')) {
      const item = await until(() => document.querySelector('.launch-item[data-kind="global-setting"]'), 20000);
      if (!item) return 'no start page';
      item.click();
      const button = await until(() => document.querySelector('.restart-first-start'), 20000);
      if (!button) return 'no restart button';
      localStorage.setItem('tlv-restart-asked', '1');
      button.click();
      const confirm = await until(() => document.querySelector('.confirm-restart'), 20000);
      if (!confirm) return 'no confirmation';
      confirm.click();
      return 'restarting';
    }
    return (await until(() => document.querySelector('.n-dialog .pick-sd-webui'), 20000)) ? 'dialog' : 'no dialog';)js";

// Each start appends its output, so the files hold the first instance and its relaunches.
class FirstStartInstallation : public Installation {
 public:
  explicit FirstStartInstallation(const char* server = TLV_FAKE_SERVER_EXE)
      : Installation(server, {.name_prefix = "tlv-first-start-",
                              .output = tlv::host::test::Output::kAppended}) {}
};

// The host carries the desktop bundle of ui/dist as it was when the host was built. One built
// before the first-start screen existed cannot show it; rebuilding the UI brings it in.
bool bundle_has_first_start_screen() {
  std::error_code ec;
  for (auto& entry : fs::recursive_directory_iterator(fs::path(TLV_UI_DIST) / "desktop", ec))
    if (entry.path().extension() == ".js" &&
        read_text(entry.path()).find("pick-sd-webui") != std::string::npos)
      return true;
  return false;
}

constexpr char kDefaultConf[] = "{\n    \"sdwebui_dir\": \"\"\n}";

TEST(FirstStart, WritesTheDefaultAndShowsTheDialogOnceThenNothing) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  if (!bundle_has_first_start_screen())
    GTEST_SKIP() << "the UI bundle predates the first-start screen: rebuild ui/dist";
  FirstStartInstallation host;
  host.start({"TLV_TEST_EVAL_JS=" + page_script(false)});
  ASSERT_TRUE(host.wait_until([&] { return host.results().size() == 1; }))
      << read_text(host.path("stderr.txt"));
  EXPECT_EQ(host.results()[0], "dialog");
  EXPECT_EQ(read_text(host.path("work/app.conf.json")), kDefaultConf);
  host.close(host.pid());

  host.start({"TLV_TEST_EVAL_JS=" + page_script(false)});
  ASSERT_TRUE(host.wait_until([&] { return host.results().size() == 2; }))
      << read_text(host.path("stderr.txt"));
  EXPECT_EQ(host.results()[1], "no dialog");
  EXPECT_EQ(read_text(host.path("work/app.conf.json")), kDefaultConf);
  host.close(host.pid());
}

TEST(FirstStart, ChoosingAWebUiFolderStoresItAndRelaunchesWithIt) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  if (!bundle_has_first_start_screen())
    GTEST_SKIP() << "the UI bundle predates the first-start screen: rebuild ui/dist";
  FirstStartInstallation host;
  fs::path webui = host.path("sd webui ü");
  fs::create_directories(webui / "extensions" / "sd-webui-tolvane");
  std::ofstream(webui / "config.json") << "{}";
  host.start({"TLV_TEST_EVAL_JS=" + page_script(true), "TLV_TEST_PICK_FOLDER=" + webui.string()});

  // The first host asks for the relaunch and ends; the second starts its server with the folder.
  ASSERT_TRUE(host.wait_until([&] { return host.hosts().size() == 2; }))
      << read_text(host.path("stderr.txt"));
  int status = -1;
  ASSERT_EQ(waitpid(host.pid(), &status, 0), host.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(host.path("work/app.conf.json")),
            "{\n    \"sdwebui_dir\": \"" + webui.string() + "\"\n}");
  EXPECT_EQ(host.shutdowns(), 1u);
  json second = host.records("start")[1]["args"];
  ASSERT_EQ(second.size(), 6u) << second;
  EXPECT_EQ(second[4], "--sd_webui_dir");
  EXPECT_EQ(second[5], webui.string());

  // The new instance finds the file and shows nothing. (The first host may end before it
  // prints its own result.)
  ASSERT_TRUE(host.wait_until([&] {
    auto r = host.results();
    return !r.empty() && r.back() == "no dialog";
  })) << read_text(host.path("stdout.txt"));
  for (auto& r : host.results()) EXPECT_NE(r, "dialog");
  host.close(host.hosts()[1]);
}

TEST(FirstStart, TheSettingsPageRestartDeletesTheFileAndBringsTheDialogBack) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  if (!bundle_has_first_start_screen())
    GTEST_SKIP() << "the UI bundle predates the first-start screen: rebuild ui/dist";
  FirstStartInstallation host;
  std::ofstream(host.path("work/app.conf.json")) << R"({"sdwebui_dir": "/srv/old"})";
  host.start({std::string("TLV_TEST_EVAL_JS=") + kUntil + kRestartScript});

  ASSERT_TRUE(host.wait_until([&] { return host.hosts().size() == 2; }))
      << read_text(host.path("stderr.txt")) << read_text(host.path("stdout.txt"));
  int status = -1;
  ASSERT_EQ(waitpid(host.pid(), &status, 0), host.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(host.shutdowns(), 1u);
  EXPECT_EQ(host.records("start")[1]["args"].size(), 4u) << "the folder is gone with the file";

  ASSERT_TRUE(host.wait_until([&] {
    auto r = host.results();
    return !r.empty() && r.back() != "restarting";
  })) << read_text(host.path("stdout.txt"));
  EXPECT_EQ(host.results().back(), "dialog");
  EXPECT_EQ(read_text(host.path("work/app.conf.json")), kDefaultConf);
  host.close(host.hosts()[1]);
}

#ifdef TLV_API_SERVER_EXE
// The start page's "+" in the desktop window, with the real server: the folder picker (test
// seam) gives a folder, the confirmation is accepted, and the walk-mode card lists the folder.
constexpr char kAddFolderScript[] = R"js(
    const add = await until(() => document.querySelector('.walk-mode-card .add-item:not([disabled])'), 20000);
    if (!add) return 'no enabled add item';
    add.click();
    const confirm = await until(() => Array.from(document.querySelectorAll('.n-dialog .n-button'))
        .find((b) => b.textContent.trim() === 'Confirm'), 10000);
    if (!confirm) return 'no confirmation';
    if (!document.querySelector('.n-dialog').textContent.includes('This may take a lot of time')) return 'other dialog';
    confirm.click();
    const item = await until(() => Array.from(document.querySelectorAll('.walk-mode-card .folder-item'))
        .find((el) => el.title === window.__tlvPicked), 20000);
    return item ? item.querySelector('.label').textContent.trim() : 'not listed';)js";

TEST(StartPage, AddsAWalkFolderThroughTheHostsFolderPicker) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  if (!bundle_has_first_start_screen())
    GTEST_SKIP() << "the UI bundle predates the start page: rebuild ui/dist";
  FirstStartInstallation host(TLV_API_SERVER_EXE);
  std::ofstream(host.path("work/app.conf.json")) << R"({"sdwebui_dir": ""})";
  fs::path folder = host.path("my pictures");
  fs::create_directories(folder);
  host.start({"TLV_TEST_EVAL_JS=window.__tlvPicked = " + json(folder.string()).dump() + ";" +
                  kUntil + kAddFolderScript,
              "TLV_TEST_PICK_FOLDER=" + folder.string()});
  ASSERT_TRUE(host.wait_until([&] { return !host.results().empty(); }))
      << read_text(host.path("stderr.txt"));
  EXPECT_EQ(host.results()[0], folder.string()) << read_text(host.path("stderr.txt"));
  host.close(host.pid());
}
#endif

}  // namespace
