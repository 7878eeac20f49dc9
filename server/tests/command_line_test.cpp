// The command line and environment of tlv_api_server: the parser and the .env reading as
// functions, then the program itself: --version, --help, exit statuses, the listen line,
// /shutdown ending the process, and the key taken from the environment and from .env.
#include <gtest/gtest.h>
#include <signal.h>

#include "config/options.h"
#include "http/server_key.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;

// Puts a program name in front, because a parser of main's arguments starts reading at index 1.
// The pointers borrow the strings of args, which live until the return. No null entry closes the
// array, so the parser has to go by the count.
CommandLine parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"tlv_api_server"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, ParsesEveryOption) {
  const auto none = parse({});
  EXPECT_EQ(none.action, CommandLine::Action::kRun);
  EXPECT_EQ(none.options.port, 7866);
  EXPECT_EQ(none.options.host, "127.0.0.1");

  // Mixes both ways to give a value, "--port 0" and "--data_dir=/d". The list after --extra_paths
  // has no fixed length and ends at the next option, so --update_image_index stands last to show
  // that it is read as a flag and not as a third path.
  const auto all = parse({"--port", "0", "--host", "0.0.0.0", "--allow_cors", "--enable_shutdown",
                          "--sd_webui_dir", "/w", "--data_dir=/d", "--extra_paths", "/a", "/b",
                          "--update_image_index"});
  ASSERT_EQ(all.action, CommandLine::Action::kRun) << all.error;
  // Zero is a valid port here: it asks the system for a free one, which the program tests below
  // depend on.
  EXPECT_EQ(all.options.port, 0);
  EXPECT_EQ(all.options.host, "0.0.0.0");
  EXPECT_TRUE(all.options.allow_cors);
  EXPECT_TRUE(all.options.enable_shutdown);
  EXPECT_TRUE(all.options.update_image_index);
  EXPECT_EQ(all.options.sd_webui_dir, "/w");
  EXPECT_EQ(all.options.data_dir, "/d");
  EXPECT_EQ(all.options.extra_paths, (std::vector<fs::path>{"/a", "/b"}));

  EXPECT_EQ(parse({"--port=8080"}).options.port, 8080);
  EXPECT_EQ(parse({"--help"}).action, CommandLine::Action::kHelp);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::kVersion);
}

TEST(CommandLine, RefusesMalformedArguments) {
  // One row for each kind of mistake: a missing value, text or a blank inside a number, a port
  // just past 65535 or below zero, an unknown option, a stray word, a value given to a flag, and
  // empty values in both spellings.
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},        {"--port", "abc"}, {"--port", "65536"}, {"--port", "-1"},
      {"--port", "8 0"}, {"--bogus"},       {"positional"},      {"--allow_cors=1"},
      {"--data_dir"},    {"--host", ""},    {"--sd_webui_dir="},
  };
  for (const auto& args : cases) {
    const auto cli = parse(args);
    EXPECT_EQ(cli.action, CommandLine::Action::kError) << args[0];
    EXPECT_FALSE(cli.error.empty());
    // The message has to fit on one line, since the program test further down counts exactly one
    // newline on stderr.
    EXPECT_EQ(cli.error.find('\n'), std::string::npos);
  }
}

// Stands in for getenv with a fixed set of variables. The map sits behind a shared pointer, so
// copies of the returned function share it and the C strings they hand out stay valid while one
// copy lives. An absent name gives null, while a variable set to "" gives an empty string, and
// callers can tell the two apart.
GetEnv env_of(std::map<std::string, std::string> vars) {
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    const auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

TEST(Environment, DataFolderDefaults) {
  // The rows go down the order of precedence: the web UI folder wins over HOME, then XDG_DATA_HOME
  // over HOME, then HOME alone. A relative XDG_DATA_HOME is passed over, so the last row ends at
  // the same folder as the one before.
  struct Case {
    fs::path sd_webui_dir;
    std::map<std::string, std::string> env;
    fs::path expected;
  } cases[] = {
      {"/w", {{"HOME", "/h"}}, "/w/extensions/sd-webui-tolvane"},
      {"", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, "/x/tolvane"},
      {"", {{"HOME", "/h"}}, "/h/.local/share/tolvane"},
      {"", {{"HOME", "/h"}, {"XDG_DATA_HOME", "relative"}}, "/h/.local/share/tolvane"},
  };
  for (const auto& c : cases) {
    ServerOptions o;
    o.sd_webui_dir = c.sd_webui_dir;
    load_environment(o, env_of(c.env));
    EXPECT_EQ(o.data_dir, c.expected);
  }
}

TEST(Environment, EnvFileFillsWhatTheEnvironmentLeavesOut) {
  TempDir data;
  // Each line tries another piece of the syntax: a comment line, quotes around a value with a
  // blank, an export prefix, a comma list with stray blanks and a trailing comma, and a comment
  // after a value.
  write_file(data.path() / ".env",
             "# the key\n"
             "TLV_SECRET_KEY=\"from file\"\n"
             "export TLV_ACCESS_CONTROL=enable\n"
             "TLV_ACCESS_CONTROL_ALLOWED_PATHS=/a, /b ,\n"
             "TLV_EXTRA_PATHS=/ignored # the environment's wins\n");
  ServerOptions o;
  o.data_dir = data.path();
  // Paths from the command line are kept and stay in front; those of the environment, split at the
  // colon, are appended, which gives /cli, /p, /q.
  o.extra_paths = {"/cli"};
  load_environment(o, env_of({{"TLV_EXTRA_PATHS", "/p:/q"}}));
  EXPECT_EQ(o.secret_key, "from file");
  EXPECT_TRUE(o.access_control);
  // "/a, /b ," yields two paths: the blanks are trimmed and the empty piece after the last comma
  // is dropped.
  EXPECT_EQ(o.allowed_paths, (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_EQ(o.extra_paths, (std::vector<fs::path>{"/cli", "/p", "/q"}));

  // The same file read again, now with both variables set outside it: the environment wins, even
  // where it turns off what the file turns on.
  ServerOptions overridden;
  overridden.data_dir = data.path();
  load_environment(overridden,
                   env_of({{"TLV_SECRET_KEY", "from env"}, {"TLV_ACCESS_CONTROL", "disable"}}));
  EXPECT_EQ(overridden.secret_key, "from env");
  EXPECT_FALSE(overridden.access_control);

  ServerOptions bad;
  bad.data_dir = data.path();
  // An unknown word for the switch throws instead of counting as on or off.
  EXPECT_THROW(load_environment(bad, env_of({{"TLV_ACCESS_CONTROL", "yes"}})),
               std::invalid_argument);
}

TEST(Program, VersionAndHelp) {
  ServerProcess version({"--version"});
  EXPECT_EQ(version.wait_exit(), 0);
  // Compared as a whole, so a new version number has to be changed here too.
  EXPECT_EQ(version.out(), "tlv_api_server 0.7.1\n");

  ServerProcess help({"--help"});
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_NE(help.out().find("--enable_shutdown"), std::string::npos);
}

TEST(Program, BadArgumentsExit2WithOneLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--port", "x"}}) {
    ServerProcess p(args);
    // Status 2 marks a wrong command line; a failure to start with valid arguments gives 1, as the
    // next test shows.
    EXPECT_EQ(p.wait_exit(), 2) << args[0];
    const std::string err = p.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(p.out().empty());
  }
}

TEST(Program, PortInUseExits1WithOneLine) {
  TestServer holder;  // holds a port
  TempDir data;
  // The port is still held while the process tries to bind it, because holder is destroyed after
  // p.
  ServerProcess p({"--port", std::to_string(holder.port()), "--data_dir", data.path().string()});
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string err = p.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(std::to_string(holder.port())), std::string::npos) << err;
}

TEST(Program, ListensOnAFreePortLogsRequestsAndEndsOnShutdown) {
  TempDir data;
  ServerProcess p({"--port", "0", "--enable_shutdown", "--data_dir", data.path().string()});
  // The system picks the port, so the listen line is the one place to learn it; waiting for that
  // line also keeps the client from connecting too early.
  const int port = port_from_listen_line(p.wait_for_output("listening on"));
  ASSERT_GT(port, 0) << p.out() << p.err();
  EXPECT_NE(p.out().find("tlv_api_server listening on http://127.0.0.1:" + std::to_string(port) +
                         "/tolvane\n"),
            std::string::npos);

  httplib::Client client("127.0.0.1", port);
  auto conf = client.Get("/tolvane/global_setting");
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->status, 200);
  // Waits instead of reading the output at once, because the log line comes from another process
  // and may show up after the answer has reached the client.
  EXPECT_NE(p.wait_for_output("GET /tolvane/global_setting 200"), "");

  auto bye = client.Post("/tolvane/shutdown", "", "");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 200);
  // The answer to /shutdown arrives first and the process ends by itself afterwards, with status 0
  // and no signal.
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_TRUE(fs::exists(data.path() / "tolvane.db"));
}

TEST(Program, TerminationSignalsEndItLikeShutdown) {
  for (const int signal : {SIGTERM, SIGINT}) {
    TempDir data;
    ServerProcess p({"--port", "0", "--data_dir", data.path().string()});
    // The signal is sent once the server listens, so it meets a program that is fully started.
    ASSERT_GT(port_from_listen_line(p.wait_for_output("listening on")), 0) << p.err();
    p.send_signal(signal);
    // Unhandled, either signal would kill the process, so a status of 0 shows that it went through
    // an orderly end.
    EXPECT_EQ(p.wait_exit(), 0) << signal;
  }
}

TEST(Program, KeyFromEnvironmentOrEnvFile) {
  TempDir env_data, file_data;
  write_file(file_data.path() / ".env", "TLV_SECRET_KEY=filekey\n");
  // In the second row the variable is set but empty, which counts as not set, so the key comes
  // from the .env of that data folder.
  struct Case {
    TempDir* data;
    std::map<std::string, std::string> env;
    std::string key;
  } cases[] = {
      {&env_data, {{"TLV_SECRET_KEY", "envkey"}}, "envkey"},
      {&file_data, {{"TLV_SECRET_KEY", ""}}, "filekey"},
  };
  for (auto& c : cases) {
    ServerProcess p({"--port", "0", "--data_dir", c.data->path().string()}, c.env);
    const int port = port_from_listen_line(p.wait_for_output("listening on"));
    ASSERT_GT(port, 0) << p.err();
    httplib::Client client("127.0.0.1", port);
    auto refused = client.Get("/tolvane/global_setting");
    ASSERT_TRUE(refused);
    // The refusal shows that a key is in force at all; without it the 200 below would prove
    // nothing.
    EXPECT_EQ(refused->status, 401) << c.key;
    // The cookie carries the hash of the key, not the key itself, so it matches only if the server
    // loaded the same key.
    auto admitted =
        client.Get("/tolvane/global_setting", {{"Cookie", "TLV_S=" + hash_server_key(c.key)}});
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200) << c.key;
  }
}

}  // namespace
}  // namespace tlv::server::testing
