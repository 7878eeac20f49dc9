// The API calls the asset scheme relays to tlv_api_server: tlv://localhost/api/files?... is
// fetched by the host and streamed to the page. WebKit's network process pushes a large answer
// to the page with no pause, and every other answer it has (the first screen's thumbnails)
// waits behind the last byte; an answer through the scheme leaves that queue free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::host {

//! Where the page asks for relayed calls: the asset scheme's path prefix.
inline constexpr char kApiRelayPrefix[] = "/api/";

//! The server URL an asset-scheme URI stands for when it is a relayed call (only GET /files,
//! the one answer large enough to matter), with its query as the page sent it; nullopt for
//! any other URI.
std::optional<std::string> relayed_api_url(std::string_view scheme_uri, std::uint16_t port);

}  // namespace tlv::host
