// The UI for a browser tab: the entry document and assets of the browser build, served from
// the compiled-in Brotli table by the dispatcher (http/dispatch.cpp) for GET /tolvane[/...].
#pragma once

#include <httplib.h>

#include <string_view>

namespace tlv::server {

//! Answers `asset_path` ("" or "/" for the entry document, "/assets/x.js", ...; unknown paths
//! give the entry document) with the stored Brotli bytes when the client accepts br, else the
//! decoded bytes.
void serve_ui_asset(const httplib::Request& req, httplib::Response& res,
                    std::string_view asset_path);

//! True when the Accept-Encoding header admits Brotli ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace tlv::server
