// The host's own files: the per-user settings (geometry, zoom, download choice), download
// names that never take an existing file, the crash rule and the per-folder application id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crash_recovery.h"
#include "download_target.h"
#include "host_settings.h"
#include "instance_id.h"

namespace tlv::host {
namespace {

namespace fs = std::filesystem;

// Checks settings parsing and storage, zoom steps, download naming, the crash rule and application
// ids. Tests that need no disk call the functions directly with values or tables, and the crash
// test passes in its own times, so nothing has to wait. Those that write files use this fixture,
// which hands each one an empty folder and removes it afterwards.
class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tlv-host-files-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder may remain from an earlier run; its files would upset
    // the file count and the free names expected below.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST(HostSettings, KeepsDefaultsForWhatIsMissingOrUnusable) {
  struct Case {
    const char* text;
    int width, height;
    bool has_position, maximized;
    double zoom;
    bool direct;
  };
  // Bad values fall back without an error, and some fall back together. In the fourth row the
  // width of 50 also discards the usable height of 900, giving 800 by 600, and an x without a y
  // gives no position. The last row shows that numbers in quotes, a fractional height and a 1 in
  // place of true are not converted.
  const Case cases[] = {
      {"", 800, 600, false, false, 1.0, false},
      {"[1]", 800, 600, false, false, 1.0, false},
      {R"({"window": {"width": 1200, "height": 900, "x": -20, "y": 40, "maximized": true},
           "zoom": 1.5, "save_downloads_directly": true})",
       1200, 900, true, true, 1.5, true},
      // too small, wrong kinds, out of range
      {R"({"window": {"width": 50, "height": 900, "x": 1}, "zoom": 9})", 800, 600, false, false,
       1.0, false},
      {R"({"window": {"width": "1200", "height": 900.5}, "zoom": "2",
           "save_downloads_directly": 1})",
       800, 600, false, false, 1.0, false},
  };
  for (const auto& c : cases) {
    HostSettings s = parse_host_settings(c.text);
    EXPECT_EQ(s.window.width, c.width) << c.text;
    EXPECT_EQ(s.window.height, c.height) << c.text;
    EXPECT_EQ(s.window.x.has_value(), c.has_position) << c.text;
    EXPECT_EQ(s.window.maximized, c.maximized) << c.text;
    EXPECT_DOUBLE_EQ(s.zoom, c.zoom) << c.text;
    EXPECT_EQ(s.save_downloads_directly, c.direct) << c.text;
  }
}

TEST(HostSettings, ZoomStepsStayOnTheGridAndWithinTheLimits) {
  // One step up and one down must land on 1.0 again, so rounding errors can't build up in the
  // stored zoom. At either limit a further step changes nothing.
  EXPECT_DOUBLE_EQ(step_zoom(step_zoom(1.0, +1), -1), 1.0);
  EXPECT_DOUBLE_EQ(step_zoom(1.0, +1), 1.1);
  EXPECT_DOUBLE_EQ(step_zoom(kMaxZoom, +1), kMaxZoom);
  EXPECT_DOUBLE_EQ(step_zoom(kMinZoom, -1), kMinZoom);
}

TEST_F(TempFolder, SettingsSurviveAWriteAndARead) {
  HostSettings s;
  s.window = {1024, 700, 10, 20, true};
  s.zoom = 1.2;
  // The tolvane folder does not exist yet, so the write has to create it.
  fs::path file = dir_ / "tolvane" / "host.json";
  ASSERT_TRUE(write_host_settings(file, s));
  HostSettings back = read_host_settings(file);
  EXPECT_EQ(back.window.width, 1024);
  EXPECT_EQ(back.window.y, 20);
  EXPECT_TRUE(back.window.maximized);
  EXPECT_DOUBLE_EQ(back.zoom, 1.2);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
            1);  // no temporary file left
  // Without write permission on the folder no new file can be created in it. The write must then
  // report false and leave the earlier settings readable, zoom 1.2 included.
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (access(file.parent_path().c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_FALSE(write_host_settings(file, HostSettings{}));
    EXPECT_DOUBLE_EQ(read_host_settings(file).zoom, 1.2);
  }
  // TearDown can't delete the file inside until the folder is writable again.
  fs::permissions(file.parent_path(), fs::perms::owner_all);
}

TEST(DownloadTarget, SuggestedNamesBecomePlainFileNames) {
  // What follows the last slash or backslash is kept and control characters are dropped. If that
  // leaves nothing, as for "dir/", or just "..", the name becomes "download".
  const std::pair<const char*, const char*> cases[] = {
      {"picture.png", "picture.png"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Users\\x\\a.zip", "a.zip"},
      {"/etc/passwd", "passwd"},
      {"a\nb\x7f.txt", "ab.txt"},
      {"..", "download"},
      {"dir/", "download"},
      {"", "download"},
  };
  for (auto [suggested, name] : cases) EXPECT_EQ(safe_download_name(suggested), name) << suggested;
}

TEST_F(TempFolder, DownloadsGetTheFirstFreeNumberedName) {
  std::ofstream(dir_ / "a.png") << "mine";
  std::ofstream(dir_ / "a (1).png") << "mine too";
  EXPECT_EQ(reserve_download_path(dir_, "b.png"), dir_ / "b.png");
  // Reserving takes the name at once: this call gets (2) because (1) exists, and the same request
  // right after it gets (3).
  EXPECT_EQ(reserve_download_path(dir_, "a.png"), dir_ / "a (2).png");
  EXPECT_EQ(reserve_download_path(dir_, "a.png"), dir_ / "a (3).png");  // the last one is taken now
  EXPECT_EQ(reserve_download_path(dir_, "archive.tar.gz"), dir_ / "archive.tar.gz");
  // The number goes before the last extension only, so .tar stays in front of it.
  EXPECT_EQ(reserve_download_path(dir_, "archive.tar.gz"), dir_ / "archive.tar (1).gz");
  EXPECT_EQ(read(dir_ / "a.png"), "mine");
  EXPECT_EQ(read(dir_ / "a (1).png"), "mine too");
  // A missing folder is an error and is not created.
  EXPECT_THROW(reserve_download_path(dir_ / "missing", "a.png"), std::system_error);
}

TEST(CrashRecovery, ReloadsOnceAndAsksWhenItCrashesAgainWithinAMinute) {
  CrashRecovery crashes;
  // Starting an hour after the clock's zero keeps the first crash well away from a zero time.
  auto t = CrashRecovery::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(crashes.on_crash(t), CrashResponse::kReloadWithNotice);
  EXPECT_EQ(crashes.on_crash(t + std::chrono::seconds(59)), CrashResponse::kAskUser);
  // This is 120 s after the first crash and 61 s after the second, so over a minute from both, and
  // the page is reloaded again.
  EXPECT_EQ(crashes.on_crash(t + std::chrono::seconds(59 + 61)), CrashResponse::kReloadWithNotice);
}

TEST(InstanceId, OnePerWorkingFolderAndValidAsABusName) {
  // The same folder must give the same id on each call, and one more character in the path a
  // different one.
  std::string a = application_id_for("/home/ann/tolvane");
  EXPECT_EQ(a, application_id_for("/home/ann/tolvane"));
  EXPECT_NE(a, application_id_for("/home/ann/tolvane2"));
  EXPECT_TRUE(a.starts_with("com.quenfold.tlv.w")) << a;
  // The fixed prefix is followed by exactly 16 characters, whatever the length of the path.
  EXPECT_EQ(a.size(), std::string("com.quenfold.tlv.w").size() + 16);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.", 0), std::string::npos);
}

}  // namespace
}  // namespace tlv::host
