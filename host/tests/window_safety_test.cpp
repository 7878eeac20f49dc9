// The real host keeps foreign content away from its commands: frames and other pages have no
// channel, navigations leave the bundle only for the browser or the picture viewer, dropped
// files reach the page as paths instead of replacing it, and downloads never replace a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "installation.h"
#include "x11_windows.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tlv::host::test::has_display;
using tlv::host::test::Installation;
using tlv::host::test::kCallHelper;
using tlv::host::test::read_text;

namespace {

// A page that calls fs.write_text_file through every channel a page could try.
std::string evil_page(const fs::path& marker) {
  std::string message =
      json{
          {"id", 1}, {"cmd", "fs.write_text_file"}, {"args", {{"path", marker}, {"contents", "x"}}}}
          .dump();
  // The message is already JSON text; wrapping it in json() and dumping again quotes it as a
  // script literal, so m is a string and not an object. The try block lets the script go on to the
  // event when the page has no webkit handler.
  return "<!doctype html><script>const m = " + json(message).dump() +
         ";\ntry { window.webkit.messageHandlers.tlv.postMessage(m) } catch (e) {}\n"
         "window.dispatchEvent(new CustomEvent('tlv-host-call', {detail: m, cancelable: true}));\n"
         "</script>";
}

// The script signals that it runs by writing `ready` through the host, so the test knows
// when to act on the window.
std::string ready_signal(const fs::path& ready) {
  // Uses call, so the script has to include kCallHelper ahead of this text.
  return "await call(900100, 'fs.write_text_file', { path: " + json(ready.string()).dump() +
         ", contents: '1' });\n";
}

TEST(HostSafety, FramesAndScriptNavigationsCannotReachACommand) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  // Neither marker exists at the start. The frame's forwarded message would create the first and
  // evil.html the second, so a file found at the end tells which way a command got through.
  const fs::path frame_marker = host.path("frame-marker"), page_marker = host.path("page-marker");
  std::ofstream(host.path("evil.html")) << evil_page(page_marker);
  const std::string evil_uri = "file://" + host.path("evil.html").string();
  // The script runs on every load of the page; sessionStorage survives a reload, so the second run
  // takes the early return. dispatchEvent gives false once a listener has cancelled the event,
  // which is why probe and forwarded negate it: true means that something in that window answered.
  host.start({std::string("TLV_TEST_EVAL_JS=") + kCallHelper + R"js(
    const probe = (w) => !w.dispatchEvent(new w.CustomEvent('tlv-host-probe', { cancelable: true }));
    if (sessionStorage.getItem('phase')) return { phase: 'reloaded', href: location.href, bridge: probe(window) };
    sessionStorage.setItem('phase', 'first');
    const { port } = (await call(900001, 'get_tauri_conf', {})).result;
    const frame = document.createElement('iframe');
    frame.src = 'tlv://localhost/index.html?in-a-frame';
    await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
    const w = frame.contentWindow;
    const message = JSON.stringify({ id: 7, cmd: 'fs.write_text_file',
                                     args: { path: )js" +
              json(frame_marker.string()).dump() +
              R"js(, contents: 'x' } });
    const forwarded = !w.dispatchEvent(new w.CustomEvent('tlv-host-call', { detail: message, cancelable: true }));
    // New-window requests are answered at once, in order: each goes out or is refused.
    const server = `http://127.0.0.1:${port}/tolvane`;
    const opened = [
      window.open('https://example.org/help?a=1'),
      window.open(`${server}/file?path=${encodeURIComponent('/pics/a b.png')}&t=1`),
      window.open(`${server}/image-thumbnail?path=${encodeURIComponent('/pics/c.webp')}&size=512x512`),
      window.open(`${server}/file?path=${encodeURIComponent('/home/ann/run.desktop')}`),
      window.open()js" +
              json(evil_uri).dump() + R"js(),
    ];
    // The engine itself refuses a local file to this page; the web link after it goes
    // through the host's rule, which sends it to the browser and keeps the page.
    location.href = )js" +
              json(evil_uri).dump() + R"js(;
    setTimeout(() => { location.href = 'https://example.org/after-file' }, 0);
    return { phase: 'first', mainBridge: probe(window), frameBridge: probe(w), forwarded,
             mainWorldHandler: typeof window.webkit?.messageHandlers?.tlv,
             opened: opened.map((o) => o === null) };)js"});
  auto first = host.eval_result();
  ASSERT_TRUE(first) << read_text(host.path("stderr.txt"));
  EXPECT_EQ((*first)["phase"], "first") << *first;
  EXPECT_EQ((*first)["mainBridge"], true);
  EXPECT_EQ((*first)["frameBridge"], false);
  // The frame loads the bundle's own address, so being of the same origin as the page is not
  // enough to get a channel.
  EXPECT_EQ((*first)["forwarded"], false);
  EXPECT_EQ((*first)["mainWorldHandler"], "undefined");
  // window.open gives null in all five cases, whether the address was passed on or refused, so
  // only the output checked below tells the two apart.
  EXPECT_EQ((*first)["opened"], json::array({true, true, true, true, true}));

  // Neither navigation replaced the page: reloading shows the bundle again.
  ASSERT_TRUE(host.wait_stdout("TLV_TEST_OPEN browser https://example.org/after-file\n"))
      << read_text(host.path("stdout.txt"));
  // Pressed only after the web link has been reported, so both navigations have been tried by the
  // time the page reloads.
  ASSERT_TRUE(press_key(host.pid(), "F5", false));
  ASSERT_TRUE(host.wait_until([&] { return host.results().size() >= 2; }));
  EXPECT_EQ(
      host.results()[1],
      (json{{"phase", "reloaded"}, {"href", "tlv://localhost/index.html"}, {"bridge", true}}));

  std::string out = read_text(host.path("stdout.txt"));
  EXPECT_NE(out.find("TLV_TEST_OPEN browser https://example.org/help?a=1\n"), std::string::npos)
      << out;
  // The viewer gets the decoded path from the query, not the server's address: %2Fpics%2Fa%20b.png
  // becomes /pics/a b.png, and the t parameter is dropped. The thumbnail address below likewise
  // opens the picture it was made from, without its size.
  EXPECT_NE(out.find("TLV_TEST_OPEN viewer /pics/a b.png\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TLV_TEST_OPEN viewer /pics/c.webp\n"), std::string::npos) << out;
  // This address has the same form as the first picture's, so it is the kind of file named in it
  // that keeps it from being opened.
  EXPECT_EQ(out.find("run.desktop"), std::string::npos) << out;
  EXPECT_EQ(out.find("TLV_TEST_OPEN browser file:"), std::string::npos) << out;
  EXPECT_NE(read_text(host.path("stderr.txt")).find("new window refused: " + evil_uri),
            std::string::npos);
  // Looked for only after the reload, when the frame and all the navigations have had their chance
  // to write.
  EXPECT_FALSE(fs::exists(frame_marker));
  EXPECT_FALSE(fs::exists(page_marker));
  host.close(host.pid());
}

TEST(HostSafety, DroppedFilesReachThePageAsPathsAndNeverReplaceIt) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  const fs::path marker = host.path("page-marker"), ready = host.path("ready");
  // The space in the name makes the drop below depend on decoding: the URI carries %20, the page
  // must get a real space.
  std::ofstream(host.path("dropped page.html")) << evil_page(marker);
  fs::copy_file(host.path("bin/tolvane"), host.path("picture.png"));  // any bytes will do
  // The order in the script matters: the drop listener is in place before the ready file is
  // written, so no drop made after that can be missed. The promise resolves at the second drop,
  // and the dropped flag is stored only then, so the run after F5 takes the early return.
  host.start({std::string("TLV_TEST_EVAL_JS=") + kCallHelper + R"js(
    if (sessionStorage.getItem('dropped')) return { phase: 'reloaded', href: location.href };
    const drops = [];
    const done = new Promise((resolve) => {
      window.addEventListener('tlv-host-drop', (e) => {
        drops.push(e.detail);
        if (drops.length === 2) resolve();
      });
    });
    )js" + ready_signal(ready) +
              R"js(
    await done;
    sessionStorage.setItem('dropped', '1');
    return { phase: 'dropped', drops, href: location.href };)js"});
  ASSERT_TRUE(host.wait_until([&] { return fs::exists(ready); }))
      << read_text(host.path("stderr.txt"));

  EXPECT_TRUE(drop_uris(host.pid(), {"file://" + host.path("dropped%20page.html").string()}));
  EXPECT_TRUE(drop_uris(host.pid(), {"file://" + host.path("picture.png").string()}));
  auto dropped = host.eval_result();
  ASSERT_TRUE(dropped) << read_text(host.path("stderr.txt"));
  // Each drop arrives as its own event whose detail is a list of paths, hence one inner list of
  // one path for each of the two drops, in the order they were made.
  EXPECT_EQ((*dropped)["drops"],
            json::array({json::array({host.path("dropped page.html").string()}),
                         json::array({host.path("picture.png").string()})}));
  EXPECT_EQ((*dropped)["href"], "tlv://localhost/index.html");

  // Whatever the engine tried with the drops, the window still shows the bundle.
  ASSERT_TRUE(press_key(host.pid(), "F5", false));
  ASSERT_TRUE(host.wait_until([&] { return host.results().size() >= 2; }));
  // Had a dropped file taken the page's place, F5 would have loaded that file again and this
  // script would not have reported the bundle's address.
  EXPECT_EQ(host.results()[1],
            (json{{"phase", "reloaded"}, {"href", "tlv://localhost/index.html"}}));
  EXPECT_FALSE(fs::exists(marker));
  host.close(host.pid());
}

TEST(HostSafety, ADownloadOfAnExistingNameKeepsBothFilesAndTellsThePage) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run under xvfb-run";
  Installation host(TLV_FAKE_SERVER_EXE);
  fs::create_directories(host.path("config/tolvane"));
  fs::create_directories(host.path("downloads"));
  // Names a folder of this installation as the XDG download directory, so the test knows where the
  // file will land.
  std::ofstream(host.path("config/user-dirs.dirs"))
      << "XDG_DOWNLOAD_DIR=\"" << host.path("downloads").string() << "\"\n";
  // Nothing in the test answers a save dialog, so the download has to finish without one.
  std::ofstream(host.path("config/tolvane/host.json")) << R"({"save_downloads_directly": true})";
  std::ofstream(host.path("downloads/taken.txt")) << "the user's own";
  // The hook is set before the click so that the event cannot come too early. It still calls the
  // handler it replaces, which keeps the page's own handling of host events working, and it
  // resolves on the download event alone.
  host.start({R"js(TLV_TEST_EVAL_JS=
    const outcome = new Promise((resolve) => {
      const previous = window.__tlvHostEvent;
      window.__tlvHostEvent = (event) => {
        if (previous) previous(event);
        if (event.type === 'download') resolve(event);
      };
    });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob(['downloaded'], { type: 'text/plain' }));
    link.download = 'taken.txt';
    document.body.appendChild(link);
    link.click();
    return await outcome;)js"});
  auto outcome = host.eval_result();
  ASSERT_TRUE(outcome) << read_text(host.path("stderr.txt"));
  // The name taken.txt is in use, so the new file gets a number before its extension.
  const fs::path saved = host.path("downloads/taken (1).txt");
  EXPECT_EQ(*outcome,
            (json{{"type", "download"}, {"state", "finished"}, {"path", saved.string()}}));
  EXPECT_EQ(read_text(host.path("downloads/taken.txt")), "the user's own");
  EXPECT_EQ(read_text(saved), "downloaded");
  // A finished download is only reported to the page; it is not opened in the browser or the
  // viewer.
  EXPECT_EQ(read_text(host.path("stdout.txt")).find("TLV_TEST_OPEN"), std::string::npos);
  host.close(host.pid());
}

}  // namespace
