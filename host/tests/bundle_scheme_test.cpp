// The asset scheme's answers, over the small fixture bundle built by common/.
#include "bundle_scheme.h"

#include <gtest/gtest.h>

namespace tlv {
// Passes asset-scheme URIs to serve_scheme_uri and checks the bytes, the MIME type and the
// standard error output of each answer. A table row names the fixture entry that should come back,
// and the test decompresses that entry from the same bundle, so no file content is repeated here.
extern const BundleTable kFixtureBundle;
}

namespace tlv::host {
namespace {

struct SchemeCase {
  const char* name;
  const char* uri;
  const char* served_path;  // the fixture file whose bytes come back
  const char* mime;
  // True where the path itself is not what gets served: /about is answered from /about.html, and
  // /favicon.ico from /index.html.
  bool logs_fallback;
  // CTest lists the case by its name rather than by its bytes.
  friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }
};

class ServeSchemeUri : public testing::TestWithParam<SchemeCase> {};

TEST_P(ServeSchemeUri, AnswersFromTheBundle) {
  const auto& c = GetParam();
  // The capture ends right after the call, so the log holds just what that call wrote.
  testing::internal::CaptureStderr();
  ServedAsset asset = serve_scheme_uri(kFixtureBundle, c.uri);
  std::string log = testing::internal::GetCapturedStderr();

  // A row that names a path outside the fixture stops here, before the pointer is dereferenced.
  const BundleEntry* expected = kFixtureBundle.find(c.served_path);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(asset.bytes, decompress(*expected));
  EXPECT_EQ(asset.mime, c.mime);
  if (c.logs_fallback) {
    // Counting newlines demands exactly one logged line and leaves its wording free.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  } else {
    EXPECT_EQ(log, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServeSchemeUri,
    testing::Values(
        SchemeCase{"root", "tlv://localhost/", "/index.html", "text/html", false},
        SchemeCase{"bare_host", "tlv://localhost", "/index.html", "text/html", false},
        SchemeCase{"entry_with_query", "tlv://localhost/index.html?action=open&path=%2Fx",
                   "/index.html", "text/html", false},
        SchemeCase{"script", "tlv://localhost/assets/app-1234.js", "/assets/app-1234.js",
                   "text/javascript", false},
        SchemeCase{"picture_by_content", "tlv://localhost/assets/sample.webp",
                   "/assets/sample.webp", "image/webp", false},
        SchemeCase{"svg_by_extension", "tlv://localhost/assets/icon.svg", "/assets/icon.svg",
                   "image/svg+xml", false},
        SchemeCase{"encoded_space", "tlv://localhost/assets/with%20space.css",
                   "/assets/with space.css", "text/css", false},
        SchemeCase{"html_suffix_tried", "tlv://localhost/about", "/about.html", "text/html", true},
        SchemeCase{"favicon_gets_entry", "tlv://localhost/favicon.ico", "/index.html", "text/html",
                   true},
        SchemeCase{"unknown_gets_entry", "tlv://localhost/no/such.js#frag", "/index.html",
                   "text/html", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tlv::host
