// /file: a file's bytes streamed from disk with its type, caching headers, byte ranges and the
// download name. Called by the /file handler in file_routes.cpp.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tlv::server::files {

//! A descriptor closed with its last owner.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
};

//! The content provider of a /file answer. The listener recognises it (std::function::target)
//! and sends the file's bytes from the descriptor with sendfile(), no copy through this process;
//! called as a provider, it reads them with pread.
struct FileBody {
  std::shared_ptr<const OpenFile> file;
  bool operator()(std::size_t offset, std::size_t length, httplib::DataSink& sink) const;
};

//! The Content-Disposition value for a download named `name`: the RFC 6266 form with an ASCII
//! fallback and the UTF-8 name in filename*. Throws ApiError 400 when the name holds CR, LF or
//! NUL.
std::string attachment_disposition(std::string_view name);

//! Answers with the file at `path` (already checked by PathGuard). `download_name` non-empty
//! makes it an attachment of that name; `versioned` (the URL carries t=) lets the browser keep
//! it without asking again. 404 missing, 400 not a regular file, 304 when If-None-Match
//! matches; the listener answers Range requests with 206 from the same body.
void serve_file(const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& path, const std::string& download_name,
                bool versioned);

}  // namespace tlv::server::files
