// The safety perimeter over real HTTP: Host header, Origin and CORS, body type, the server key
// cookie and the body cap; and the key-required answer of a non-loopback listener.
#include "http/perimeter.h"

#include <gtest/gtest.h>

#include "http/errors.h"
#include "http/server_key.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

// Checks which requests the server lets in and which status the others get. Two helpers are tested
// on their own first, the key hash and the cookie lookup. The fixture tests then send requests to
// a running server, often from a table that pairs an input with its expected status. Tests that
// need other options start their own server. The last test opens no socket: it hands built
// requests to Perimeter::admit, and refusal_status turns a thrown ApiError into a number that can
// be compared.
TEST(ServerKey, CookieValueIsLowercaseHexSha256OfKeyAndSuffix) {
  // Reference digests from sha256sum of "secret_quorex", "_quorex" and "ключ_quorex".
  EXPECT_EQ(hash_server_key("secret"),
            "59555f7e7d52ee049c122f57878ac7480b0888ab2a6d043c11a02aa3d7b57afc");
  EXPECT_EQ(hash_server_key(""),
            "5fd1c2d513ac2396a4ed48a365a3ca637595515a773fdc1ad30baaa28a4115b1");
  EXPECT_EQ(hash_server_key("ключ"),
            "935d90155a5ae7ae9e0afd2154b6b916d4f6051da4facd0f2b1fc2bc3035e485");
}

TEST(ServerKey, FindsTheCookieAmongOthers) {
  EXPECT_EQ(find_cookie("a=1; TLV_S=abc; b=2", "TLV_S"), "abc");
  // The whole name has to match; a plain substring search would wrongly find the cookie here.
  EXPECT_EQ(find_cookie("XTLV_S=abc", "TLV_S"), "");
  // Double quotes around a value are stripped.
  EXPECT_EQ(find_cookie("TLV_S=\"q\"", "TLV_S"), "q");
  // A missing cookie gives an empty string, not an error.
  EXPECT_EQ(find_cookie("", "TLV_S"), "");
}

class PerimeterHttp : public ::testing::Test {
 protected:
  TestServer server_;
  // Members are initialised in declaration order, so this must stay below server_, whose port it
  // reads.
  std::string port_ = std::to_string(server_.port());
};

// The port is part of the match: the right address with no port, or with port 1, is refused like a
// foreign name.
TEST_F(PerimeterHttp, HostHeaderMustNameThisServer) {
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port_, 200},
      {"localhost:" + port_, 200},
      {"[::1]:" + port_, 200},
      // invalid input - must fail: DNS rebinding and look-alikes
      {"evil.example:" + port_, 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:1", 403},
      {"localhost.evil.example:" + port_, 403},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/tolvane/global_setting", "/tolvane/"}) {
      // httplib adds its own Host header only when none is given, so the one from the table is
      // what goes out.
      auto res = server_.client()->Get(path, {{"Host", c.host}});
      // An empty result means no answer came at all; stopping here keeps the lines below from
      // dereferencing it.
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status) << c.host << " " << path;
    }
  }
}

TEST_F(PerimeterHttp, TwoHostHeadersAreRefused) {
  // httplib::Headers is a multimap, so both entries are sent. The valid one comes first, so a
  // check that read only the first would let this through.
  auto res = server_.client()->Get("/tolvane/global_setting",
                                   {{"Host", "127.0.0.1:" + port_}, {"Host", "evil.example"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(PerimeterHttp, StateChangingRequestsFromForeignOriginsAreRefused) {
  struct Case {
    std::string origin;  // "" sends no Origin header
    int status;
  } cases[] = {
      {"", 200},
      {"tlv://localhost", 200},
      {"http://tlv.localhost", 200},
      {"https://tlv.localhost", 200},
      {"http://127.0.0.1:" + port_, 200},
      {"http://localhost:" + port_, 200},
      // invalid input - must fail
      {"null", 403},
      {"https://evil.example", 403},
      {"http://127.0.0.1:1", 403},
      {"tlv://localhost.evil.example", 403},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    // An empty path list is still a valid body, so the status depends on the origin alone.
    auto res =
        server_.post_json("/check_path_exists", {{"paths", nlohmann::json::array()}}, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.origin;
    // Expected on refusals too, since a cache must not reuse an answer made for one origin for
    // another.
    EXPECT_EQ(res->get_header_value("Vary"), "Origin") << c.origin;
    const std::string allow = res->get_header_value("Access-Control-Allow-Origin");
    // get_header_value gives "" for an absent header, so one comparison covers three cases: an
    // allowed origin is echoed exactly, a refused one is not named, and a request without Origin
    // gets no header.
    EXPECT_EQ(allow, c.status == 200 ? c.origin : "") << c.origin;
  }
}

TEST_F(PerimeterHttp, ForeignOriginCannotShutTheServerDown) {
  // The body type is the accepted one, so the 403 can only come from the origin.
  auto res = server_.client()->Post("/tolvane/shutdown", {{"Origin", "https://evil.example"}}, "",
                                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The status alone would not show a shutdown that was started anyway, so the test waits briefly
  // for a stop and then asks for another answer.
  EXPECT_FALSE(server_.wait_stopped(std::chrono::milliseconds(100)));
  auto after = server_.get("/global_setting");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(PerimeterHttp, CorsNamesOnlyAllowedOriginsAndNeverStar) {
  auto foreign = server_.get("/global_setting", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 200);  // reading is blocked by the browser, not by the server
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(foreign->get_header_value("Vary"), "Origin");

  auto own = server_.get("/global_setting", {{"Origin", "tlv://localhost"}});
  ASSERT_TRUE(own);
  // Browsers reject "*" on requests with credentials, so the origin itself has to be named.
  EXPECT_EQ(own->get_header_value("Access-Control-Allow-Origin"), "tlv://localhost");
  EXPECT_EQ(own->get_header_value("Access-Control-Allow-Credentials"), "true");
}

TEST_F(PerimeterHttp, PreflightIsAnsweredForAllowedOriginsOnly) {
  auto ok = server_.client()->Options("/tolvane/move_files",
                                      {{"Origin", "http://tlv.localhost"},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "http://tlv.localhost");
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  // The search is case-sensitive and the request asked in lower case, so merely echoing the
  // requested headers would fail.
  EXPECT_NE(ok->get_header_value("Access-Control-Allow-Headers").find("Content-Type"),
            std::string::npos);

  auto bad = server_.client()->Options(
      "/tolvane/move_files", {{"Origin", "null"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  EXPECT_FALSE(bad->has_header("Access-Control-Allow-Origin"));
}

TEST(PerimeterCors, WithoutAllowCorsNoOriginIsNamed) {
  TestServer server([](ServerOptions& o) { o.allow_cors = false; });
  auto res = server.get("/global_setting", {{"Origin", "tlv://localhost"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  // Vary stays even when no origin is ever named.
  EXPECT_EQ(res->get_header_value("Vary"), "Origin");
}

TEST_F(PerimeterHttp, BodiesMustBeJson) {
  const std::string body = R"({"paths": []})";
  struct Case {
    const char* type;
    int status;
  } cases[] = {
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON", 200},
      // invalid input - must fail: what a cross-site form or "simple" request can send
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
  };
  // Parameters after the type and its letter case make no difference; only the media type counts.
  for (const auto& c : cases) {
    auto res = server_.client()->Post("/tolvane/check_path_exists", body, c.type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.type;
    if (c.status == 415) {
      EXPECT_FALSE(detail_of(res).empty()) << c.type;
    }
  }
}

TEST_F(PerimeterHttp, OversizedBodiesAreRefusedWith413) {
  // 17 << 20 is 17,825,792 bytes. Spaces alone are not valid JSON, so a 413 shows that size is
  // judged before the content is parsed.
  const std::string body(17u << 20, ' ');
  auto res = server_.client()->Post("/tolvane/check_path_exists", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_FALSE(detail_of(res).empty());
}

TEST(PerimeterKey, ApiNeedsTheKeyCookieButTheUiDoesNot) {
  TestServer server([](ServerOptions& o) { o.secret_key = "secret"; });
  const std::string good = hash_server_key("secret");
  std::string upper = good;
  // toupper is undefined for negative values, hence the cast to unsigned char. This digest
  // contains letters, so the upper-case copy really differs.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The cookie must be the exact digest: the raw key, another key's digest and 63 of the 64 digits
  // all fail.
  struct Case {
    std::string cookie;  // "" sends none
    int status;
  } cases[] = {
      {"TLV_S=" + good, 200},
      {"theme=dark; TLV_S=" + good + "; other=1", 200},
      // invalid input - must fail
      {"", 401},
      {"TLV_S=", 401},
      {"TLV_S=secret", 401},
      {"TLV_S=" + upper, 401},
      {"TLV_S=" + good.substr(0, 63), 401},
      {"TLV_S=" + hash_server_key("other"), 401},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
    auto res = server.get("/global_setting", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.cookie;
    // The same cookies, bad ones included, must not block the page itself.
    auto ui = server.get("/", headers);
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->status, 200) << c.cookie;
  }
}

httplib::Request request(const char* method, std::string host) {
  httplib::Request req;
  req.method = method;
  req.path = "/tolvane/global_setting";
  req.headers.emplace("Host", std::move(host));
  return req;
}

// Returns 0 when admit does not throw, which no HTTP status can be. `detail` is written only on a
// refusal; other exception types pass through and fail the test.
int refusal_status(const Perimeter& p, const httplib::Request& req, bool api,
                   nlohmann::json* detail = nullptr) {
  try {
    p.admit(req, api);
    return 0;
  } catch (const ApiError& e) {
    if (detail) *detail = e.detail();
    return http_status(e.kind());
  }
}

TEST(PerimeterRemote, NonLoopbackListenerWithoutKeyRefusesTheApi) {
  ServerOptions options;
  options.host = "0.0.0.0";
  options.port = 7866;
  options.data_dir = "/nonexistent";
  const Perimeter open(options);
  nlohmann::json detail;
  EXPECT_EQ(refusal_status(open, request("GET", "192.168.1.5:7866"), true, &detail), 400);
  EXPECT_EQ(detail, nlohmann::json({{"type", "secret_key_required"}}));
  // The same host is admitted outside the API, so the 400 above comes from the missing key and not
  // from the Host header.
  EXPECT_EQ(refusal_status(open, request("GET", "192.168.1.5:7866"), false), 0);

  options.secret_key = "k";
  const Perimeter keyed(options);
  auto req = request("GET", "example.lan:7866");
  // With a key configured, a request lacking the cookie gets 401, not the 400 of a server that has
  // no key.
  EXPECT_EQ(refusal_status(keyed, req, true), 401);
  // Only the cookie is added to the same request, so it alone turns the refusal into admission.
  req.headers.emplace("Cookie", "TLV_S=" + hash_server_key("k"));
  EXPECT_EQ(refusal_status(keyed, req, true), 0);
}

}  // namespace
}  // namespace tlv::server::testing
