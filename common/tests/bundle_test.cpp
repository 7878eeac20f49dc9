// The bundle lookup against a small fixture table built by the real generator.
#include "tlv/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tlv {
// Checks which table entry and MIME type a request path resolves to, how often a fallback is
// reported, and that an asset is served decompressed. The parameterised cases pass a callback that
// collects lines in the shared g_log, which has to be emptied before each lookup. The other tests
// go through serve_bundle_asset or read the fixture table itself.
extern const BundleTable kFixtureBundle;
}

namespace {

std::vector<std::string> g_log;
void record(const std::string& line) { g_log.push_back(line); }

struct AssetCase {
  const char* request;
  const char* entry;  // the table entry that answers
  const char* mime;
  // Also true for "/about": it is answered by "/about.html", yet counts as a missing path and is
  // logged.
  bool logs;  // one standard-error line for a missing path
};

class ServeAsset : public testing::TestWithParam<AssetCase> {};

TEST_P(ServeAsset, ResolvesEntryAndMime) {
  const auto& c = GetParam();
  // g_log outlives a case, so a line left by an earlier fallback would spoil the count below.
  g_log.clear();
  auto resolved = tlv::resolve_bundle_asset(tlv::kFixtureBundle, c.request, record);
  EXPECT_EQ(resolved.entry->path, c.entry);
  EXPECT_EQ(resolved.mime, c.mime);
  EXPECT_EQ(g_log.size(), c.logs ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeAsset,
    testing::Values(
        // valid input
        AssetCase{"", "/index.html", "text/html", false},
        AssetCase{"/", "/index.html", "text/html", false},
        AssetCase{"/assets/app-1234.js", "/assets/app-1234.js", "text/javascript", false},
        AssetCase{"/assets/app-1234.js/", "/assets/app-1234.js", "text/javascript", false},
        AssetCase{"/assets/sample.webp", "/assets/sample.webp", "image/webp", false},
        AssetCase{"/assets/icon.svg", "/assets/icon.svg", "image/svg+xml", false},
        AssetCase{"/assets/with%20space.css", "/assets/with space.css", "text/css", false},
        // missing paths fall back, with one line on standard error
        AssetCase{"/about", "/about.html", "text/html", true},
        AssetCase{"/favicon.ico", "/index.html", "text/html", true},
        AssetCase{"/assets/missing.js", "/index.html", "text/html", true}));

TEST(ServeAsset, DecompressesToTheOriginalBytes) {
  auto served = tlv::serve_bundle_asset(tlv::kFixtureBundle, "/assets/app-1234.js");
  EXPECT_EQ(served.bytes, "export const answer = 42;\n");
  EXPECT_EQ(served.mime, "text/javascript");
}

TEST(ServeAsset, TableIsSortedAndComplete) {
  const auto& entries = tlv::kFixtureBundle.entries;
  ASSERT_EQ(entries.size(), 6u);
  // Strict less-than rejects duplicate paths as well as wrong order.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].path, entries[i].path);
  // Very small inputs can grow when compressed, so the compressed total may exceed the raw one by
  // up to 63 bytes.
  EXPECT_LT(tlv::kFixtureBundle.compressed_bytes(), tlv::kFixtureBundle.raw_bytes() + 64);
}

}  // namespace
