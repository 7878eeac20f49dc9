// Which asset-scheme URIs the host relays to the API server, and the server URL of each.
#include "api_relay.h"

#include <gtest/gtest.h>

namespace tlv::host {
namespace {

TEST(RelayedApiUrl, MapsOnlyTheRelayedCalls) {
  struct Case {
    const char* uri;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      // relayed: the query goes along as the page encoded it, a fragment does not
      {"tlv://localhost/api/files?folder_path=%2Fa%20b&sort=name-asc",
       "http://127.0.0.1:7866/tolvane/files?folder_path=%2Fa%20b&sort=name-asc"},
      {"tlv://localhost/api/files", "http://127.0.0.1:7866/tolvane/files"},
      {"tlv://localhost/api/files?folder_path=%2F#top",
       "http://127.0.0.1:7866/tolvane/files?folder_path=%2F"},
      // not relayed: other calls, other paths, look-alikes
      {"tlv://localhost/api/file?path=%2Fa.png", std::nullopt},
      {"tlv://localhost/api/files/x", std::nullopt},
      {"tlv://localhost/api/../shutdown", std::nullopt},
      {"tlv://localhost/api/%66iles", std::nullopt},
      {"tlv://localhost/files?folder_path=%2F", std::nullopt},
      {"tlv://localhost/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relayed_api_url(c.uri, 7866), c.url) << c.uri;
}

}  // namespace
}  // namespace tlv::host
