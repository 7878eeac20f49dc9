// The host's asset scheme: tlv://localhost/<path> answered from the compiled-in UI bundle.
// The window backend's scheme handler calls serve_scheme_uri for every request of the web view.
#pragma once

#include <string>
#include <string_view>

#include "tlv/bundle.h"

namespace tlv::host {

inline constexpr char kAssetScheme[] = "tlv";
inline constexpr char kEntryUrl[] = "tlv://localhost/index.html";

//! The path part of an asset-scheme URI: after "tlv://<host>", before any "?" or "#", still
//! percent-encoded; "" for the bare root.
std::string_view scheme_uri_path(std::string_view uri);

//! The bytes and MIME type for `uri`. Unknown paths end at the entry document, with one line
//! naming the path written to standard error.
ServedAsset serve_scheme_uri(const BundleTable& table, std::string_view uri);

}  // namespace tlv::host
