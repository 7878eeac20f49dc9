// The command table: names, argument checks, replies and the file services behind it.
#include "commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tlv::host {
namespace {

using nlohmann::json;

class FakePlatform : public HostPlatform {
 public:
  std::optional<std::string> folder;
  int picks = 0;
  int relaunches = 0;
  std::optional<std::string> pick_folder() override {
    ++picks;
    return folder;
  }
  void request_relaunch() override { ++relaunches; }
  void page_ready_for_events() override {}
};

class Commands : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv(kTestPickFolderEnv);
    // The process id and the test name keep tests apart when they run at the same time.
    dir_ = std::filesystem::temp_directory_path() /
           ("tlv-commands-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv(kTestPickFolderEnv);
    std::filesystem::remove_all(dir_);
  }

  // The id is fixed at 7, which is why the expected replies below carry it. A command without a
  // reply gives a plain string, which can't equal a reply object.
  json call(const std::string& cmd, json args = json::object()) {
    auto reply = dispatch(7, cmd, args, context_);
    return reply ? *reply : json("no reply");
  }
  std::string path(const char* name) { return (dir_ / name).string(); }

  AppState state_{51234};
  FakePlatform platform_;
  // Declared after state_ and platform_ because members are initialised in declaration order and
  // this one is built from both.
  CommandContext context_{state_, platform_, std::chrono::milliseconds(500)};
  std::filesystem::path dir_;
};

TEST_F(Commands, UnknownNamesAreNotFoundAndMatchingIsExact) {
  // Wrong case, a trailing space, an empty name, a near miss of fs.read_text_file and a known name
  // with one more character must all miss.
  for (const char* name : {"Greet", "greet ", "", "fs.read", "get_tauri_conf2"})
    EXPECT_EQ(
        call(name),
        (json{{"id", 7}, {"ok", false}, {"error", std::string("command ") + name + " not found"}}));
}

TEST_F(Commands, GreetNeedsATextName) {
  json reply = call("greet", {{"name", "Ann"}});
  // Stops on a failed reply, which has no text result for the next line to read.
  ASSERT_TRUE(reply["ok"]);
  EXPECT_TRUE(reply["result"].get<std::string>().starts_with("Hello, Ann!"));
  // The name is missing, a number, then null, and last the arguments are not an object. Each error
  // has to mention both the argument and the command.
  for (json args : {json::object(), json{{"name", 3}}, json{{"name", nullptr}}, json("Ann")}) {
    json bad = call("greet", args);
    EXPECT_FALSE(bad["ok"]) << args;
    auto error = bad["error"].get<std::string>();
    EXPECT_NE(error.find("name"), std::string::npos) << error;
    EXPECT_NE(error.find("greet"), std::string::npos) << error;
  }
}

TEST_F(Commands, GetTauriConfAnswersThePortWhateverTheArguments) {
  for (json args : {json::object(), json{{"port", 1}, {"x", "y"}}, json(nullptr)})
    EXPECT_EQ(call("get_tauri_conf", args),
              (json{{"id", 7}, {"ok", true}, {"result", {{"port", 51234}}}}));
}

TEST_F(Commands, FileServicesRoundTripAndReportFailures) {
  std::string file = path("app.conf.json");
  // A missing file is a normal false for fs.exists but an error for reading and removing.
  EXPECT_EQ(call("fs.exists", {{"path", file}})["result"], false);
  EXPECT_FALSE(call("fs.read_text_file", {{"path", file}})["ok"]);
  EXPECT_FALSE(call("fs.remove_file", {{"path", file}})["ok"]);

  // The line breaks and the non-ASCII letter show that the text comes back unchanged.
  std::string text = "{\n    \"sdwebui_dir\": \"/sd ü\"\n}";
  EXPECT_EQ(call("fs.write_text_file", {{"path", file}, {"contents", text}})["result"], nullptr);
  EXPECT_EQ(call("fs.write_text_file", {{"path", file}, {"contents", text}})["ok"],
            true);  // replaces
  EXPECT_EQ(call("fs.read_text_file", {{"path", file}})["result"], text);
  EXPECT_EQ(call("fs.exists", {{"path", file}})["result"], true);
  EXPECT_EQ(call("fs.exists", {{"path", dir_.string()}})["result"], true);

  EXPECT_EQ(call("fs.remove_file", {{"path", file}})["ok"], true);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(call("fs.remove_file", {{"path", dir_.string()}})["ok"]);  // folders stay
  EXPECT_FALSE(
      call("fs.write_text_file", {{"path", path("no/such/dir/f")}, {"contents", ""}})["ok"]);
  EXPECT_FALSE(call("fs.write_text_file", {{"path", file}})["ok"]);  // contents missing

  // The byte e9 is é in Latin-1 but an incomplete sequence in UTF-8, so the text can't go into a
  // JSON reply. The command must fail and name the file.
  std::ofstream(path("latin1.txt"), std::ios::binary) << "caf\xe9";
  json bad = call("fs.read_text_file", {{"path", path("latin1.txt")}});
  EXPECT_FALSE(bad["ok"]);
  EXPECT_NE(bad["error"].get<std::string>().find("latin1.txt"), std::string::npos);
}

TEST_F(Commands, RelativePathsResolveAgainstTheWorkingDirectory) {
  auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the check and
  // before TearDown removes the folder.
  std::filesystem::current_path(dir_);
  call("fs.write_text_file", {{"path", "app.conf.json"}, {"contents", "x"}});
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "app.conf.json"));
}

TEST_F(Commands, PickFolderAsksThePlatformUnlessTheTestSeamAnswers) {
  platform_.folder = "/home/ann/pictures";
  EXPECT_EQ(call("dialog.pick_folder")["result"], "/home/ann/pictures");
  // No folder from the platform means the user cancelled: the reply is still ok, with a null
  // result.
  platform_.folder.reset();
  EXPECT_EQ(call("dialog.pick_folder"), (json{{"id", 7}, {"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(platform_.picks, 2);

  setenv(kTestPickFolderEnv, "/tmp/chosen folder", 1);
  EXPECT_EQ(call("dialog.pick_folder")["result"], "/tmp/chosen folder");
  // Set but empty still counts as an answer, namely a cancelled pick. The count of picks stays at
  // 2 because neither of these two calls reaches the platform.
  setenv(kTestPickFolderEnv, "", 1);
  EXPECT_EQ(call("dialog.pick_folder")["result"], nullptr);
  EXPECT_EQ(platform_.picks, 2);
}

TEST_F(Commands, RelaunchSendsNoReply) {
  EXPECT_EQ(call("process.relaunch"), json("no reply"));
  EXPECT_EQ(platform_.relaunches, 1);
}

TEST_F(Commands, ShutdownAnswersNullWithNoServerListening) {
  state_.port = 1;  // privileged and unused: the connection is refused at once
  // The failed connection shows up on standard error only; the page still gets an ok reply.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("shutdown_api_server_command"),
            (json{{"id", 7}, {"ok", true}, {"result", nullptr}}));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Commands, MessagesAreParsedAndRepliesAreAsciiJson) {
  std::string reply =
      dispatch_message(R"({"id": 3, "cmd": "greet", "args": {"name": "Zoë"}})", context_);
  // The set is printable ASCII, so the ë of the name has to travel as a JSON escape. Parsing the
  // reply below turns it back into the letter.
  EXPECT_EQ(reply.find_first_not_of(
                " !\"#$%&'()*+,-./"
                "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
            std::string::npos)
      << reply;
  json parsed = json::parse(reply);
  EXPECT_EQ(parsed["id"], 3);
  EXPECT_TRUE(parsed["result"].get<std::string>().starts_with("Hello, Zoë!"));
  // args may be left out
  EXPECT_EQ(json::parse(dispatch_message(R"({"id": 4, "cmd": "get_tauri_conf"})",
                                         context_))["result"]["port"],
            51234);

  testing::internal::CaptureStderr();
  // Broken JSON, a non-object, a missing id, a missing command and an id of the wrong type give an
  // empty string, not an error reply, even where a usable id is present as in the fourth.
  for (const char* bad :
       {"not json", "[]", R"({"cmd": "greet"})", R"({"id": 1})", R"({"id": "1", "cmd": "greet"})"})
    EXPECT_EQ(dispatch_message(bad, context_), "") << bad;
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tlv::host
