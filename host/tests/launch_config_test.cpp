// Strict parsing and reading of app.conf.json.
#include "launch_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tlv::host {
namespace {

// An empty expected_dir stands both for text that is refused and for a folder set to "", since the
// parser's result does not tell them apart.
struct ConfigCase {
  const char* name;
  std::string text;
  std::string expected_dir;
  // CTest lists the case by its name rather than by its bytes.
  friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

class ParseLaunchConfig : public testing::TestWithParam<ConfigCase> {};

// Runs once for each entry of the table below. The parser has to return normally even for broken
// text, as an exception would fail the case.
TEST_P(ParseLaunchConfig, GivesTheFolderOrNothing) {
  EXPECT_EQ(parse_launch_config(GetParam().text).sdwebui_dir, GetParam().expected_dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLaunchConfig,
    testing::Values(
        // valid input
        ConfigCase{"plain", R"({"sdwebui_dir": "D:/sd"})", "D:/sd"},
        ConfigCase{"written_by_the_page", "{\n    \"sdwebui_dir\": \"/opt/sd\"\n}\n", "/opt/sd"},
        ConfigCase{"white_space_around", " \t\r\n{\"sdwebui_dir\":\"x\"} \t\r\n", "x"},
        ConfigCase{"other_members_ignored",
                   R"({"port": 1, "a": {"sdwebui_dir": 3}, "sdwebui_dir": "x", "b": [null]})", "x"},
        ConfigCase{"kept_as_written", R"({"sdwebui_dir": "  /my sd/ü \u00e9 "})", "  /my sd/ü é "},
        ConfigCase{"empty_means_none", R"({"sdwebui_dir": ""})", ""},
        // invalid input - must give no folder
        ConfigCase{"null", R"({"sdwebui_dir": null})", ""},
        ConfigCase{"number", R"({"sdwebui_dir": 5})", ""},
        ConfigCase{"object_value", R"({"sdwebui_dir": {"a": "b"}})", ""},
        ConfigCase{"array_value", R"({"sdwebui_dir": ["x"]})", ""},
        ConfigCase{"given_twice", R"({"sdwebui_dir": "a", "sdwebui_dir": "b"})", ""},
        ConfigCase{"missing", R"({"dir": "a"})", ""},
        ConfigCase{"second_object_after", R"({"sdwebui_dir": "a"}{"sdwebui_dir": "b"})", ""},
        ConfigCase{"trailing_text", R"({"sdwebui_dir": "a"} x)", ""},
        ConfigCase{"top_level_array", R"([{"sdwebui_dir": "a"}])", ""},
        ConfigCase{"top_level_string", R"("a")", ""},
        ConfigCase{"truncated", R"({"sdwebui_dir": "a")", ""},
        ConfigCase{"trailing_comma", R"({"sdwebui_dir": "a",})", ""},
        ConfigCase{"byte_order_mark", "\xef\xbb\xbf{\"sdwebui_dir\": \"a\"}", ""},
        ConfigCase{"form_feed_is_no_white_space", "{\"sdwebui_dir\": \"a\"}\f", ""},
        ConfigCase{"empty_text", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLaunchConfig, ReadsTheFileAndRefusesWhatIsNotUtf8) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("tlv-conf-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary that is destroyed at the end of its statement, so the bytes are in
  // the file before the path is returned for reading.
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  EXPECT_EQ(read_launch_config(write("good.json", R"({"sdwebui_dir": "/sd"})")).sdwebui_dir, "/sd");
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence. A quotation mark
  // follows instead of a continuation byte, so the text is invalid and no folder is given.
  EXPECT_EQ(read_launch_config(write("latin1.json", "{\"sdwebui_dir\": \"/s\xe9\"}")).sdwebui_dir,
            "");
  // A missing file gives the same result as one without the setting, and no exception.
  EXPECT_EQ(read_launch_config(dir / "missing.json").sdwebui_dir, "");
  EXPECT_EQ(read_launch_config(dir).sdwebui_dir, "");  // a folder cannot be read as a file
  std::filesystem::remove_all(dir);
}

TEST(LaunchConfigProblem, OnlyAConfiguredFolderThatIsNotThereIsOne) {
  // No configured folder is a normal state and not a problem to report.
  EXPECT_EQ(launch_config_problem({""}), std::nullopt);
  EXPECT_EQ(launch_config_problem({std::filesystem::temp_directory_path().string()}), std::nullopt);
  auto missing = launch_config_problem({"/nonexistent/sd webui"});
  // Ends the test when there is no message, because the next line dereferences it.
  ASSERT_TRUE(missing);
  // The message has to name the folder as configured, space included.
  EXPECT_NE(missing->find("/nonexistent/sd webui"), std::string::npos) << *missing;
  EXPECT_TRUE(launch_config_problem({"/etc/hostname"}));  // a file is no folder
}

}  // namespace
}  // namespace tlv::host
