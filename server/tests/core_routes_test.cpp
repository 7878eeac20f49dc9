// The core endpoints over real HTTP: /global_setting, /check_path_exists, /image_geninfo, the
// web-UI-page endpoints, /shutdown, and the error envelope of the dispatcher.
#include <gtest/gtest.h>

#include "http/dispatch.h"
#include "http/perimeter.h"
#include "testkit/samples.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;

TEST(GlobalSetting, StandaloneServer) {
  TestServer server;
  const auto conf = json_of(server.get("/global_setting"));
  EXPECT_EQ(conf["global_setting"], nlohmann::json::object());
  // Without a web UI folder both entries fall back on the working directory. The server runs
  // inside the test process, so current_path() is its directory too.
  EXPECT_EQ(conf["sd_cwd"], fs::current_path().generic_string());
  EXPECT_EQ(conf["cwd"], fs::current_path().generic_string());
  // An unset HOME is reported as an empty string and not as null.
  EXPECT_EQ(conf["home"], std::getenv("HOME") ? std::getenv("HOME") : "");
  EXPECT_EQ(conf["launch_mode"], "server");
  EXPECT_EQ(conf["is_win"], false);
  EXPECT_EQ(conf["enable_access_control"], false);
  EXPECT_TRUE(conf["extra_paths"].is_array());
  // Looks through the whole list, so the place of the tag among the others does not matter; a
  // fresh server already has it.
  bool like = false;
  for (const auto& tag : conf["all_custom_tags"]) like = like || tag["name"] == "like";
  EXPECT_TRUE(like) << conf["all_custom_tags"];
}

TEST(GlobalSetting, ReadsTheWebUiInstallation) {
  TempDir webui;
  write_file(webui.path() / "config.json",
             R"({"outdir_txt2img_samples": "outputs/txt2img-images", "outdir_save": "/abs/save"})");
  TestServer server([&](ServerOptions& o) { o.sd_webui_dir = webui.path(); });
  const auto conf = json_of(server.get("/global_setting"));
  EXPECT_EQ(conf["sd_cwd"], webui.path().generic_string());
  // Settings are handed on as written: a relative folder stays relative here and is not joined to
  // the web UI folder.
  EXPECT_EQ(conf["global_setting"]["outdir_txt2img_samples"], "outputs/txt2img-images");
  EXPECT_EQ(conf["global_setting"]["outdir_save"], "/abs/save");

  // The file changes under a running server, so the next request has to read it anew. Broken JSON
  // gives empty settings and not an error answer.
  write_file(webui.path() / "config.json", "{not json");
  EXPECT_EQ(json_of(server.get("/global_setting"))["global_setting"], nlohmann::json::object());
}

TEST(AccessControl, AdmitsTheOutputFoldersOfTheWebUi) {
  TempDir webui;
  TempDir saved;
  write_file(webui.path() / "outputs/txt2img-images/a.png", "x");
  write_file(saved.path() / "b.png", "x");
  // One output folder is relative and has to be resolved against the web UI folder; the other is
  // absolute and lies outside it.
  write_file(webui.path() / "config.json",
             nlohmann::json{{"outdir_txt2img_samples", "outputs/txt2img-images"},
                            {"outdir_save", saved.path().string()}}
                 .dump());
  TestServer server([&](ServerOptions& o) {
    o.sd_webui_dir = webui.path();
    o.access_control = true;
  });
  // A path the server refuses reads as absent.
  const std::vector<std::string> paths = {
      (webui.path() / "outputs/txt2img-images/a.png").string(), (saved.path() / "b.png").string(),
      (webui.path() / "config.json").string(), (server.tree() / "a.png").string()};
  auto res = server.post_json("/check_path_exists", {{"paths", paths}});
  ASSERT_TRUE(res);
  EXPECT_EQ(
      json_of(res),
      (nlohmann::json{{paths[0], true}, {paths[1], true}, {paths[2], false}, {paths[3], false}}));
}

TEST(GlobalSetting, ListsTheFoldersOfTheCommandLineAsScannedAndMarked) {
  TempDir extra;
  // The folder "sub" is never created, so the path has to be tidied as text. The list then shows
  // it without "sub/.." and without a slash at the end.
  TestServer server([&](ServerOptions& o) { o.extra_paths = {extra.path() / "sub" / ".."}; });
  const auto list = json_of(server.get("/global_setting"))["extra_paths"];
  EXPECT_EQ(list, nlohmann::json::parse(R"([{"path": ")" + extra.path().generic_string() +
                                        R"(", "type": "scanned", "command_line": true}])"));
}

// The test framework builds a new fixture for every test, so each one gets its own server and
// nothing done in one is seen by the next.
class CoreHttp : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(CoreHttp, CheckPathExistsAnswersPerPath) {
  const std::string tree = server_.tree().string();
  // A folder, a file, an absent name, a relative path and a file of the server's own data folder.
  // The last two read as false and do not make the whole request fail.
  const std::vector<std::string> paths = {tree, tree + "/a.png", tree + "/nope", "relative/x",
                                          server_.data_dir().string() + "/.env"};
  const auto out = json_of(server_.post_json("/check_path_exists", {{"paths", paths}}));
  EXPECT_EQ(out, nlohmann::json({{tree, true},
                                 {tree + "/a.png", true},
                                 {tree + "/nope", false},
                                 {"relative/x", false},
                                 {server_.data_dir().string() + "/.env", false}}));
}

TEST_F(CoreHttp, CheckPathExistsRefusesBadBodies) {
  // The last two bodies are valid JSON but repeat a key, once at the top and once inside a member
  // the endpoint has no use for. A plain parse would quietly keep one of the values; here both are
  // refused.
  const std::string cases[] = {R"({})",
                               R"({"paths": "x"})",
                               R"({"paths": [1]})",
                               R"([])",
                               R"(not json)",
                               R"({"paths": [], "paths": ["/etc"]})",
                               R"({"paths": [], "x": {"a": 1, "a": 2}})"};
  for (const auto& body : cases) {
    // Sent as raw text, because a JSON value built in the test could hold neither broken syntax
    // nor a repeated key.
    auto res = server_.client()->Post("/tolvane/check_path_exists", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_FALSE(detail_of(res).empty()) << body;
  }
}

TEST_F(CoreHttp, ImageGeninfo) {
  auto res = server_.get("/image_geninfo?path=" + url_encode((server_.tree() / "a.png").string()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->body, kSampleInfotext);

  // A missing parameter, a relative path and a folder are mistakes of the request and give 400; a
  // well-formed path with nothing behind it gives 404.
  struct Case {
    std::string query;
    int status;
  } bad[] = {
      {"/image_geninfo", 400},
      {"/image_geninfo?path=a.png", 400},
      {"/image_geninfo?path=" + url_encode((server_.tree() / "nope.png").string()), 404},
      {"/image_geninfo?path=" + url_encode((server_.tree() / "sub").string()), 400},
  };
  for (const auto& c : bad) {
    auto r = server_.get(c.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.query;
    EXPECT_FALSE(detail_of(r).empty()) << c.query;
  }
}

TEST_F(CoreHttp, ImageGeninfoOfARealWebUiPicture) {
  ASSERT_SAMPLES_PRESENT();
  const fs::path sample = tlv::test_samples::folder() / "a1111_cropped.png";
  auto res = server_.get("/image_geninfo?path=" + url_encode(sample.string()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Looks for one typical piece of the text, since the picture was not made by this test with a
  // known infotext.
  EXPECT_NE(res->body.find("Steps: "), std::string::npos) << res->body;
}

TEST_F(CoreHttp, WebUiPageEndpointsSaySoInTheStandaloneServer) {
  auto send = server_.client()->Post(
      "/tolvane/send_img_path?path=" + url_encode((server_.tree() / "a.png").string()), "",
      "application/json");
  auto completed = server_.get("/gen_info_completed");
  // Goes through pointers because a result of the client library can be moved but not copied, and
  // a braced list would copy it.
  for (const auto* res : {&send, &completed}) {
    ASSERT_TRUE(*res);
    EXPECT_EQ((*res)->status, 400);
    EXPECT_NE(detail_of(*res).find("web UI"), std::string::npos);
  }
}

TEST_F(CoreHttp, ErrorsAreJsonWithADetail) {
  // An unknown path gives 404, inside the /tolvane prefix or outside it. A known path with the
  // wrong method gives 405.
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"POST", "/tolvane/no_such_endpoint", 404},
      {"GET", "/elsewhere", 404},
      {"PUT", "/tolvane/files", 405},
      {"GET", "/tolvane/shutdown", 405},
      {"DELETE", "/tolvane/global_setting", 405},
  };
  for (const auto& c : cases) {
    // The method differs from row to row, so the request is put together by hand instead of
    // through Get or Post.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = "{}";
    req.set_header("Content-Type", "application/json");
    auto res = server_.client()->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(detail_of(res).empty()) << c.method << " " << c.path;
  }
}

TEST(Dispatch, UnexpectedExceptionsAre500WithoutStack) {
  TestServer services;  // lends its context to a dispatcher with two failing routes
  ServerOptions options;
  options.port = 0;
  options.data_dir = "/nonexistent";
  Perimeter perimeter(options);
  // The routes are written without the /tolvane prefix, yet the client asks for /tolvane/boom: the
  // dispatcher adds it. One route throws an ordinary exception, the other an ApiError that carries
  // JSON.
  std::vector<Route> routes = {
      {"GET", "/boom",
       [](ServerContext&, const httplib::Request&, httplib::Response&) {
         throw std::runtime_error("disk on fire");
       }},
      {"GET", "/typed", [](ServerContext&, const httplib::Request&, httplib::Response&) {
         throw ApiError(ErrorKind::kConflict, nlohmann::json{{"type", "clash"}});
       }}};
  HttpListener http({}, dispatch_handlers(services.context(), perimeter, std::move(routes)));
  // Binding comes before serving, so the real port is known and can be given to the perimeter,
  // whose options say 0, before the first request arrives.
  const int port = http.bind("127.0.0.1", 0);
  perimeter.set_port(port);
  // run() blocks until stop() is called, so it needs a thread of its own.
  std::thread serving([&] { http.run(); });
  httplib::Client client("127.0.0.1", port);
  auto boom = client.Get("/tolvane/boom");
  auto typed = client.Get("/tolvane/typed");
  // Stopped and joined before the first ASSERT. A failing ASSERT leaves the function at once, and
  // destroying a thread that is still joinable would terminate the whole test program.
  http.stop();
  serving.join();
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  // The text of the exception goes into the detail, behind a fixed opening.
  EXPECT_EQ(boom->body, R"({"detail":"An internal error occurred: disk on fire"})");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->status, 409);
  // The JSON of an ApiError becomes the detail as it is, an object and not a string, and kConflict
  // maps to 409.
  EXPECT_EQ(typed->body, R"({"detail":{"type":"clash"}})");
}

TEST(Shutdown, AnswersThenStops) {
  TestServer server;
  auto res = server.client()->Post("/tolvane/shutdown", "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The answer is sent before the server goes down, so the stop has to be waited for.
  EXPECT_TRUE(server.wait_stopped());
  EXPECT_FALSE(server.get("/global_setting"));  // nothing listens any more
}

TEST(Shutdown, IsNotFoundWithoutTheFlag) {
  // The test server answers /shutdown unless told otherwise, as the test above relies on, so the
  // flag is turned off here.
  TestServer server([](ServerOptions& o) { o.enable_shutdown = false; });
  auto res = server.client()->Post("/tolvane/shutdown", "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // The wait is meant to run out, which is why it is short: the server must still be running after
  // the refused request.
  EXPECT_FALSE(server.wait_stopped(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace tlv::server::testing
