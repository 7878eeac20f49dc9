// The navigation and origin rules as tables: what the view loads, downloads, hands to the
// browser or the viewer, and cancels; which documents the bridge answers.
#include "navigation_policy.h"

#include <gtest/gtest.h>

namespace tlv::host {
namespace {

constexpr std::uint16_t kPort = 51234;

struct NavigationCase {
  const char* uri;
  NavigationAction action;
  const char* target;
};

TEST(NavigationPolicy, DecidesEveryKindOfAddress) {
  const NavigationCase cases[] = {
      // the bundle
      {"tlv://localhost/index.html", NavigationAction::kAllow, ""},
      {"tlv://localhost", NavigationAction::kAllow, ""},
      {"tlv://localhost/?theme=dark#x", NavigationAction::kAllow, ""},
      // look-alikes of the bundle - must not load
      {"tlv://localhost.evil.org/index.html", NavigationAction::kCancel, ""},
      {"tlv://other/index.html", NavigationAction::kCancel, ""},
      {"TLV://LOCALHOST/index.html", NavigationAction::kCancel, ""},
      // downloads: the server's attachments and the page's own blobs
      {"http://127.0.0.1:51234/tolvane/file?path=%2Fa%2Fb.png&disposition=b.png",
       NavigationAction::kDownload, ""},
      {"blob:tlv://localhost/6f1c-22", NavigationAction::kDownload, ""},
      {"blob:https://example.org/6f1c-22", NavigationAction::kCancel, ""},
      // the server's pictures open in the viewer, named by their decoded path
      {"http://127.0.0.1:51234/tolvane/file?path=%2Fpics%2Fa%20b.PNG&t=2023",
       NavigationAction::kOpenInViewer, "/pics/a b.PNG"},
      {"http://localhost:51234/tolvane/image-thumbnail?size=512x512&path=C%3A%2Fsd%2Fx.webp",
       NavigationAction::kOpenInViewer, "C:/sd/x.webp"},
      {"http://[::1]:51234/tolvane/file?path=/v/clip.mp4", NavigationAction::kOpenInViewer,
       "/v/clip.mp4"},
      // ... and nothing else of the server: not a program, not a relative path, not the API
      {"http://127.0.0.1:51234/tolvane/file?path=%2Fhome%2Fann%2Frun.desktop",
       NavigationAction::kCancel, ""},
      {"http://127.0.0.1:51234/tolvane/file?path=%2Fa%2Fb.png%00.sh", NavigationAction::kCancel,
       ""},
      {"http://127.0.0.1:51234/tolvane/file?path=pics%2Fa.png", NavigationAction::kCancel, ""},
      {"http://127.0.0.1:51234/tolvane/file", NavigationAction::kCancel, ""},
      {"http://127.0.0.1:51234/tolvane/global_setting", NavigationAction::kCancel, ""},
      // web links go to the browser, another port of this machine included
      {"https://example.org/help?a=1#top", NavigationAction::kOpenInBrowser,
       "https://example.org/help?a=1#top"},
      {"HTTP://Example.org/", NavigationAction::kOpenInBrowser, "HTTP://Example.org/"},
      {"http://127.0.0.1:7860/", NavigationAction::kOpenInBrowser, "http://127.0.0.1:7860/"},
      {"http://127.0.0.1/tolvane/file?path=/a.png", NavigationAction::kOpenInBrowser,
       "http://127.0.0.1/tolvane/file?path=/a.png"},
      // everything else stays where it is
      {"file:///home/ann/page.html", NavigationAction::kCancel, ""},
      {"data:text/html,<script>1</script>", NavigationAction::kCancel, ""},
      {"javascript:alert(1)", NavigationAction::kCancel, ""},
      {"about:blank", NavigationAction::kCancel, ""},
      {"mailto:ann@example.org", NavigationAction::kCancel, ""},
      {"http://127.0.0.1:99999999/", NavigationAction::kCancel, ""},
      {"", NavigationAction::kCancel, ""},
  };
  for (const auto& c : cases) {
    NavigationDecision decision = decide_navigation(c.uri, kPort);
    EXPECT_EQ(decision.action, c.action) << c.uri;
    EXPECT_EQ(decision.target, c.target) << c.uri;
  }
}

TEST(NavigationPolicy, TheBridgeAnswersOnlyTheBundle) {
  const std::pair<const char*, bool> cases[] = {
      {"tlv://localhost/index.html", true},
      {"tlv://localhost", true},
      {"tlv://localhost:8080/index.html", false},
      {"tlv://localhostx/index.html", false},
      {"file:///tmp/index.html", false},
      {"http://127.0.0.1:51234/tolvane", false},
      {"about:blank", false},
  };
  for (auto [uri, bundle] : cases) EXPECT_EQ(is_bundle_uri(uri), bundle) << uri;
}

TEST(NavigationPolicy, QueryParametersAreDecoded) {
  EXPECT_EQ(query_parameter("x?a=1&path=%2F%E3%81%82%20b&t=2", "path"), "/\xe3\x81\x82 b");
  EXPECT_EQ(query_parameter("x?apath=1&path=2", "path"), "2");
  EXPECT_EQ(query_parameter("x?path=%zz#path=3", "path"), "%zz");
  EXPECT_EQ(query_parameter("x#?path=1", "path"), "");
}

}  // namespace
}  // namespace tlv::host
