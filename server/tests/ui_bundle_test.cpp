// The UI for a browser tab: the entry document and assets of the browser build under /tolvane,
// sent as stored Brotli when the client accepts it and decoded otherwise.
#include "http/ui_bundle.h"

#include <gtest/gtest.h>
#include <tlv/bundle.h>

#include "testkit/testkit.h"

namespace tlv {
// Compares what the server sends for the browser UI with the bundle table linked into the test.
// One test checks the Accept-Encoding parser directly; the rest start a server and fetch pages,
// assets and the root address. Expected bodies, sizes and types come from the table itself, so the
// tests follow a rebuilt UI without edits.
extern const BundleTable kBrowserBundle;
}

namespace tlv::server::testing {
namespace {

// A quality of zero means refusal, however it is written, and the coding must match as a whole
// token: "xbr" and "brotli" both contain "br" but do not count.
TEST(UiBundle, AcceptEncodingAdmitsBrotli) {
  struct Case {
    const char* header;
    bool br;
  } cases[] = {
      {"br", true}, {"gzip, deflate, br", true}, {"br;q=0.5", true},  {"gzip", false},
      {"", false},  {"br;q=0", false},           {"br;q=0.0", false}, {"xbr, brotli", false}};
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.br) << c.header;
}

// GoogleTest builds a new fixture for each test, so each one gets its own server.
class UiBundleHttp : public ::testing::Test {
 protected:
  httplib::Result fetch(const std::string& path, bool brotli) {
    auto client = server_.client();
    // Without this the client would unpack the answer itself, and the stored Brotli bytes could
    // not be compared.
    client->set_decompress(false);
    httplib::Headers headers;
    if (brotli) headers.emplace("Accept-Encoding", "gzip, br");
    return client->Get(path, headers);
  }
  TestServer server_;
};

TEST_F(UiBundleHttp, EntryDocumentAtEveryUiPath) {
  const BundleEntry* index = kBrowserBundle.find("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string decoded = decompress(*index);
  // The last path names no file in the bundle; it stands for an address inside the app, which must
  // load the same entry document.
  for (const char* path : {"/tolvane", "/tolvane/", "/tolvane/some/page/of/the/app"}) {
    auto plain = fetch(path, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200) << path;
    // rfind from position 0 is a prefix test, so a charset may follow the type.
    EXPECT_EQ(plain->get_header_value("Content-Type").rfind("text/html", 0), 0u) << path;
    EXPECT_FALSE(plain->has_header("Content-Encoding")) << path;
    EXPECT_EQ(plain->body, decoded) << path;
    EXPECT_NE(plain->get_header_value("Cache-Control").find("no-cache"), std::string::npos);

    auto br = fetch(path, true);
    ASSERT_TRUE(br);
    EXPECT_EQ(br->get_header_value("Content-Encoding"), "br") << path;
    // The Brotli body must equal the stored bytes exactly, which shows it is passed on and not
    // compressed anew.
    EXPECT_EQ(br->body, std::string(reinterpret_cast<const char*>(index->brotli.data()),
                                    index->brotli.size()))
        << path;
  }
}

TEST_F(UiBundleHttp, AssetsWithTheirTypes) {
  int checked = 0;
  for (const BundleEntry& entry : kBrowserBundle.entries) {
    if (!entry.path.starts_with("/assets/")) continue;
    auto res = fetch("/tolvane" + std::string(entry.path), false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << entry.path;
    // Only the decoded length is compared here, not the content.
    EXPECT_EQ(res->body.size(), entry.raw_size) << entry.path;
    const std::string mime = resolve_bundle_asset(kBrowserBundle, entry.path).mime;
    EXPECT_EQ(res->get_header_value("Content-Type"), mime) << entry.path;
    EXPECT_NE(res->get_header_value("Cache-Control").find("immutable"), std::string::npos);
    ++checked;
  }
  // Without this count, a bundle with no assets would pass because the loop checked nothing.
  EXPECT_GT(checked, 0) << "the browser build has no assets";
}

TEST_F(UiBundleHttp, RootRedirectsToTheUi) {
  // Uses the client directly because server_.get() would put /tolvane in front. httplib does not
  // follow redirects by default, so the 302 itself is visible.
  auto res = server_.client()->Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/tolvane/");
}

}  // namespace
}  // namespace tlv::server::testing
