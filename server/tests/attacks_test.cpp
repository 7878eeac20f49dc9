// Attacks a hostile web page, LAN client or local file would make, over real HTTP: each once,
// with the refusal it must meet and the disk left as it was. Bodies refused from their head,
// captions that lead elsewhere, the server's own files through their folder or a hard link,
// oversized inputs, FIFOs, multipart forms, framing, many ranges, odd names and addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/server_key.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

//! One raw connection: what is sent is sent as is, and the answer is read as it comes.
class RawConnection {
 public:
  // A failed connect is not reported here: connected_ stays false, send_text then returns false,
  // and the ASSERT around it fails the test.
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{10, 0};  // a safety net only: every read below waits for an event
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    connected_ = connect_loopback(fd_, port);
  }
  ~RawConnection() { close(fd_); }

  // True only if the whole text went out in one call; a partial send counts as failure.
  // MSG_NOSIGNAL matters because the server may close early in these tests, and the SIGPIPE would
  // otherwise end the test process.
  bool send_text(std::string_view text) {
    return connected_ &&
           ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  //! Ends the sending, then reads everything until the server closes its side.
  std::string read_all() {
    // Closes only the sending half, so the answer can still be received.
    shutdown(fd_, SHUT_WR);
    std::string out;
    char buf[8192];
    // The loop below ends on 0, when the server has closed, and also on -1, for a reset or the 10
    // second timeout. Whatever came before that is still returned.
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// "HTTP/1.1 " is 9 characters long, so the code starts at index 9: "HTTP/1.1 413 ..." gives 413,
// as atoi stops at the space. An answer of 12 characters or fewer gives 0, which no test expects.
int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0; }

// Builds the head only, up to and including the blank line. Each header line in extra must bring
// its own CRLF, or it would run into that blank line.
std::string chunked_head(const std::string& path, int port, const std::string& extra = "") {
  return "POST /tolvane" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n";
}

TEST(BodyAttacks, RefusedFromTheHeadBeforeTheBodyArrives) {
  // The answers come while the body is still to come (it never does): the perimeter and the
  // cap need only the head.
  TestServer keyed([](ServerOptions& o) { o.secret_key = "secret"; });
  // The head carries no key and no chunk follows it, so the 401 cannot depend on the body.
  RawConnection no_key(keyed.port());
  ASSERT_TRUE(no_key.send_text(chunked_head("/check_path_exists", keyed.port())));
  EXPECT_EQ(status_of(no_key.read_all()), 401);

  TestServer server;
  // Announces 1 GiB (1073741824 bytes) and sends none of it, so the 413 must come from the
  // Content-Length alone.
  RawConnection too_long(server.port());
  ASSERT_TRUE(too_long.send_text(
      "POST /tolvane/check_path_exists HTTP/1.1\r\nHost: 127.0.0.1:" +
      std::to_string(server.port()) +
      "\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n"));
  EXPECT_EQ(status_of(too_long.read_all()), 413);
}

TEST(BodyAttacks, ChunkedBodyOverTheCapIsCutOffWhileItArrives) {
  TestServer server;
  RawConnection c(server.port());
  ASSERT_TRUE(c.send_text(chunked_head("/check_path_exists", server.port())));
  // Chunk sizes are written in hexadecimal: 100000 is 1,048,576, the same as 1 << 20. The two must
  // stay equal, or the request would be refused for its framing and not for its size.
  const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
  // 17 chunks of 1 MiB, and no last chunk: only the cap can end this request.
  for (int i = 0; i < 17 && c.send_text(chunk); ++i) {
  }
  // A failed send ends the loop above without failing the test, since the server may stop reading
  // before all 17 chunks are out. What counts is the answer it gave.
  const std::string answer = c.read_all();
  EXPECT_EQ(status_of(answer), 413);
  EXPECT_NE(answer.find("too large"), std::string::npos);
}

TEST(BodyAttacks, MultipartAndOtherNonJsonBodiesAre415WithOrWithoutOrigin) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  // Runs once with no Origin and once with the server's own, to show that the refusal rests on the
  // content type and not on where the request came from.
  for (const std::string& origin : {std::string(), "Origin: http://127.0.0.1:" + port + "\r\n"}) {
    // What `curl -F a=b -X POST .../shutdown` sends.
    const std::string form =
        "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--x--\r\n";
    const std::string answer =
        raw_http(server.port(),
                 "POST /tolvane/shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + origin +
                     "Content-Type: multipart/form-data; boundary=x\r\n"
                     "Content-Length: " +
                     std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(status_of(answer), 415) << origin;
  }
  // A zero wait only asks whether the server has stopped. Together with the request below it shows
  // that the refused shutdown had no effect.
  EXPECT_FALSE(server.wait_stopped(std::chrono::milliseconds(0)));
  EXPECT_TRUE(server.get("/global_setting"));
}

TEST(InputCaps, OversizedSearchesAndDeepJsonAre400) {
  TestServer server;
  // The texts are one byte over the limit, 1,025, and each search case fills only one of its two
  // fields, so each cap is tested on its own. The nested body is written as text with balanced
  // brackets, so it is well-formed JSON.
  struct Case {
    const char* what;
    std::string path;
    std::string body;
  } cases[] = {
      {"substring of 1,025 bytes", "/db/search_by_substr",
       json{{"surstr", std::string(1025, 'a')}, {"regexp", ""}, {"cursor", ""}}.dump()},
      {"regex of 1,025 bytes", "/db/search_by_substr",
       json{{"surstr", ""}, {"regexp", std::string(1025, 'a')}, {"cursor", ""}}.dump()},
      {"body nested 10,000 deep", "/check_path_exists",
       std::string(10000, '[') + std::string(10000, ']')},
  };
  for (const auto& c : cases) {
    auto res = server.client()->Post("/tolvane" + c.path, c.body, "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 400) << c.what;
    EXPECT_FALSE(detail_of(res).empty()) << c.what;
  }
  // The counterpart at exactly 1,024 bytes must pass. With the cases above it pins the limit to
  // the byte and shows that this form of request is otherwise accepted.
  auto fits = server.post_json(
      "/db/search_by_substr", {{"surstr", std::string(1024, 'a')}, {"regexp", ""}, {"cursor", ""}});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
}

TEST(InputCaps, ManyOrOverlappingRangesDoNotMultiplyTheAnswer) {
  TestServer server;
  const std::string url = "/file?path=" + url_encode((server.tree() / "clip.mp4").string());
  // One range plus 499 more makes 500, each covering the whole 4,096 byte file. Answered one by
  // one they would come to 2,048,000 bytes.
  std::string many = "bytes=0-4095";
  for (int i = 0; i < 499; ++i) many += ",0-4095";
  auto refused = server.get(url, {{"Range", many}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  // Overlapping and touching ranges are sent once, as one range.
  auto merged = server.get(url, {{"Range", "bytes=0-99,50-199,200-299,0-10"}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->status, 206);
  // 0-99 and 50-199 overlap and become 0-199, 200-299 touches that and extends it to 0-299, and
  // 0-10 already lies inside. The result is one plain range of 300 bytes.
  EXPECT_EQ(merged->get_header_value("Content-Range"), "bytes 0-299/4096");
  EXPECT_EQ(merged->body.size(), 300u);

  // Bytes 10 to 99 lie between these two, so they cannot be merged. The answer must be multipart,
  // with a Content-Range for each part.
  auto two = server.get(url, {{"Range", "bytes=0-9,100-109"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 206);
  EXPECT_NE(two->get_header_value("Content-Type").find("multipart/byteranges"), std::string::npos);
  EXPECT_NE(two->body.find("Content-Range: bytes 100-109/4096"), std::string::npos);
}

// A server limited to its tree, with a secret in a folder beyond it. Each test gets a fresh pair.
class FileAttacks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside_.path());
    write_file(outside_.path() / "secret", "the outside secret");
  }
  TempDir outside_;
  // Access control on, admitting the tree only; .env holds a key the caption must not reveal.
  TestServer server_{[](ServerOptions& o) {
    o.access_control = true;
    // The tree is a sibling of the data folder: with data in X/data, only X/tree is admitted. The
    // data folder itself is therefore not on the list.
    o.allowed_paths = {o.data_dir.parent_path() / "tree"};
    o.extra_paths = {o.data_dir.parent_path() / "tree"};
  }};
};

// Plants a caption beside a real picture for each case, then looks for its content in two places:
// the direct answer of /image_geninfo and, after an update, the search index.
TEST_F(FileAttacks, CaptionsThatAreLinksOrFifosAreNotRead) {
  write_file(server_.data_dir() / ".env", "TLV_SECRET_KEY=hunter2\n");
  const fs::path t = server_.tree();
  struct Case {
    const char* picture;
    std::function<void(const fs::path& caption)> make;
  } cases[] = {
      {"out.png", [&](const fs::path& c) { fs::create_symlink(outside_.path() / "secret", c); }},
      {"env.png", [&](const fs::path& c) { fs::create_symlink(server_.data_dir() / ".env", c); }},
      {"hard.png",
       [&](const fs::path& c) { fs::create_hard_link(server_.data_dir() / ".env", c); }},
      // A FIFO would block an ordinary open for ever, and with it the request and SIGTERM.
      {"fifo.png", [&](const fs::path& c) { ASSERT_EQ(mkfifo(c.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    write_png(t / c.picture, 4, 4);
    fs::path caption = t / c.picture;
    // replace_extension changes caption in place and returns it, so out.png leads to out.txt, the
    // name under which the picture's caption is looked up.
    c.make(caption.replace_extension(".txt"));
    auto res = server_.get("/image_geninfo?path=" + url_encode((t / c.picture).string()));
    ASSERT_TRUE(res) << c.picture;
    // The picture itself is fine, so the request succeeds; the refused caption shows only as an
    // empty body.
    EXPECT_EQ(res->status, 200) << c.picture;
    EXPECT_EQ(res->body, "") << c.picture;
  }
  // The index read the same pictures: nothing of the secrets is searchable.
  ASSERT_EQ(server_.post_json("/db/update_image_data", json::object())->status, 200);
  // Each text is a part of what was planted: "outside secret" from the file beyond the tree,
  // "hunter2" from .env.
  for (const char* secret : {"outside secret", "hunter2"}) {
    auto found = json_of(server_.post_json("/db/search_by_substr",
                                           {{"surstr", secret}, {"regexp", ""}, {"cursor", ""}}));
    EXPECT_TRUE(found["files"].empty()) << secret;
  }
  // A caption that is a file beside its picture is still read.
  write_png(t / "plain.png", 4, 4);
  // Without this check the empty answers above would prove little, since a server that never read
  // captions would pass them too.
  write_file(t / "plain.txt", "a plain caption");
  EXPECT_EQ(server_.get("/image_geninfo?path=" + url_encode((t / "plain.png").string()))->body,
            "a plain caption");
}

TEST(OwnFileAttacks, ServerFilesAreRefusedThroughTheirFolderAndHardLinks) {
  // Without access control the data folder is reachable by path: only the own-file rule holds.
  TestServer server([](ServerOptions& o) { o.access_control = false; });
  const fs::path data = server.data_dir();
  write_file(data / ".env", "TLV_ACCESS_CONTROL=disable\n");
  // The hard links below need the index file to exist already, so the test stops here if the
  // server has not made it.
  ASSERT_TRUE(fs::exists(data / "tolvane.db"));
  // The link lies in the tree and is named like a picture, so neither its path nor its extension
  // gives it away. Only the identity of the file, which all its hard links share, does.
  const fs::path link = server.tree() / "db-copy.png";
  fs::create_hard_link(data / "tolvane.db", link);
  const fs::path holder = server.tree() / "holder";
  // Puts the second link a level below the folder that the requests name, so looking at the
  // folder's direct entries is not enough to find it.
  fs::create_directories(holder / "deeper");
  fs::create_hard_link(data / "tolvane.db", holder / "deeper" / "db.png");
  const auto db_size_before = fs::file_size(data / "tolvane.db");

  const std::string data_text = data.string();
  const std::string dest = (server.tree() / "empty").string();
  struct Case {
    const char* what;
    std::string path;
    json body;
  } cases[] = {
      {"zip of the data folder", "/zip", {{"paths", {data_text}}}},
      {"copy of the data folder", "/copy_files", {{"file_paths", {data_text}}, {"dest", dest}}},
      {"move of the data folder", "/move_files", {{"file_paths", {data_text}}, {"dest", dest}}},
      {"delete of the data folder", "/delete_files", {{"file_paths", {data_text}}}},
      {"delete of the folder above it",
       "/delete_files",
       {{"file_paths", {data.parent_path().string()}}}},
      {"zip of a hard link to the index", "/zip", {{"paths", {link.string()}}}},
      {"copy of a folder holding a hard link to the index",
       "/copy_files",
       {{"file_paths", {holder.string()}}, {"dest", dest}}},
      {"zip of a folder holding a hard link to the index", "/zip", {{"paths", {holder.string()}}}},
  };
  // The cases share one server and its files, so a delete that got through would also upset the
  // cases after it.
  for (const auto& c : cases) {
    auto res = server.post_json(c.path, c.body);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
  }
  // Reading is covered as well: /file must refuse the link just as the changing endpoints do.
  auto served = server.get("/file?path=" + url_encode(link.string()));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 403);

  EXPECT_TRUE(fs::exists(data / ".env"));
  EXPECT_TRUE(fs::exists(data / "tolvane.db"));
  // The server is still running and may have written to its index, so the size may grow; only
  // shrinking counts as damage.
  EXPECT_GE(fs::file_size(data / "tolvane.db"), db_size_before);
  // A refused copy or move must not leave a part of its work at the destination.
  EXPECT_TRUE(fs::is_empty(server.tree() / "empty"));
}

TEST(SmallerAttacks, EntryPageSaysWhoMayFrameIt) {
  TestServer plain;
  auto page = plain.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'self'");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "SAMEORIGIN");

  TempDir webui;
  write_file(webui.path() / "config.json", "{}");
  TestServer embedded([&](ServerOptions& o) { o.sd_webui_dir = webui.path(); });
  auto tab = embedded.get("/");
  ASSERT_TRUE(tab);
  EXPECT_NE(tab->get_header_value("Content-Security-Policy").find("http://127.0.0.1:*"),
            std::string::npos);
}

TEST(SmallerAttacks, DataFolderIsTheUsersAlone) {
  TestServer server;
  struct stat st {};
  ASSERT_EQ(stat(server.data_dir().c_str(), &st), 0);
  // The folder must have exactly the owner's three bits. For the index below only the group and
  // other bits are tested: 0600 passes, while 0640 leaves 0040 and fails.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((server.data_dir() / "tolvane.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(SmallerAttacks, TooLongNamesAre400AndNothingIsMade) {
  TestServer server;
  // 300 bytes is more than the 255 that common Linux file systems allow for one name, so the
  // folder could not be made in any case. The test asks for a clear 400 instead of a server error.
  const fs::path long_name = server.tree() / "empty" / std::string(300, 'n');
  auto res = server.post_json("/mkdirs", {{"dest_folder", long_name.string()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_FALSE(detail_of(res).empty());
  EXPECT_TRUE(fs::is_empty(server.tree() / "empty"));
}

TEST(SmallerAttacks, NamesThatAreNotUtf8ComeBackAsTheSameFile) {
  TestServer server;
  // The escape ends at the dot, because a hex escape takes in every hex digit that follows it; a
  // letter from a to f right after \xe9 would be swallowed.
  const fs::path odd = server.tree() / "empty" / "caf\xe9.png";  // Latin-1, not UTF-8
  write_png(odd, 4, 4);
  auto listing =
      json_of(server.get("/files?folder_path=" + url_encode((server.tree() / "empty").string())));
  ASSERT_EQ(listing["files"].size(), 1u);
  // JSON text must be valid UTF-8, so the raw byte 0xE9 cannot appear in it as it is. The test
  // does not care how the server writes the name, only that the same text leads back to the file,
  // for reading and then for deleting.
  const std::string listed = listing["files"][0]["fullpath"];
  auto file = server.get("/file?path=" + url_encode(listed));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  // Comparing the size with the file on disk shows that the listed name opened the picture itself.
  EXPECT_EQ(file->body.size(), fs::file_size(odd));
  auto gone = server.post_json("/delete_files", {{"file_paths", {listed}}});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 200);
  // Looks under the original raw name, so a delete that hit some other entry would not pass.
  EXPECT_FALSE(fs::exists(odd));
}

TEST(SmallerAttacks, AnyLoopbackAddressIsItsOwnAndIpv6UrlsHaveBrackets) {
  TempDir data;
  {
    // Port 0 lets the system pick a free port, which is then read from the line the server prints.
    // The inner block ends this process before the second one starts on the same data folder.
    ServerProcess server({"--port", "0", "--host", "127.0.0.2", "--data_dir", data.path()});
    const int port = port_from_listen_line(server.wait_for_output("listening on"));
    ASSERT_NE(port, 0) << server.err();
    httplib::Client client("127.0.0.2", port);
    auto res = client.Get("/tolvane/global_setting");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  ServerProcess any({"--port", "0", "--host", "::", "--data_dir", data.path()});
  const std::string line = any.wait_for_output("listening on");
  // An IPv6 address contains colons itself, so without the brackets the port could not be told
  // from the address.
  EXPECT_NE(line.find("http://[::]:"), std::string::npos) << line << any.err();
}

}  // namespace
}  // namespace tlv::server::testing
