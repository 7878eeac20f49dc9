// /file: a file's bytes streamed from disk with its type, caching headers, byte ranges and the
// download name. Called by the /file handler in file_routes.cpp.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tlv::server::files {

//! The Content-Disposition value for a download named `name`: the RFC 6266 form with an ASCII
//! fallback and the UTF-8 name in filename*. Throws ApiError 400 when the name holds CR, LF or
//! NUL.
std::string attachment_disposition(std::string_view name);

//! Answers with the file at `path` (already checked by PathGuard). `download_name` non-empty
//! makes it an attachment of that name; `versioned` (the URL carries t=) lets the browser keep
//! it without asking again. 404 missing, 400 not a regular file, 304 when If-None-Match
//! matches; httplib answers Range requests with 206 from the same provider.
void serve_file(const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& path, const std::string& download_name,
                bool versioned);

}  // namespace tlv::server::files
