// Serves the browser build of the UI from tlv::kBrowserBundle; see ui_bundle.h.
#include "http/ui_bundle.h"

#include <tlv/bundle.h>
#include <tlv/text.h>

#include <cstdio>
#include <string>

namespace tlv {
extern const BundleTable kBrowserBundle;
}

namespace tlv::server {

namespace {

// HTTP's optional white space around list items and parameters.
constexpr std::string_view kOptionalWhiteSpace = " \t";

void log_missing(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const auto end = accept_encoding.find(',');
    std::string_view item = tlv::trim(accept_encoding.substr(0, end), kOptionalWhiteSpace);
    const auto semi = item.find(';');
    if (tlv::trim(item.substr(0, semi), kOptionalWhiteSpace) == "br") {
      if (semi == std::string_view::npos) return true;
      std::string_view q = tlv::trim(item.substr(semi + 1), kOptionalWhiteSpace);
      if (!q.starts_with("q=")) return true;
      q.remove_prefix(2);
      return q.find_first_not_of("0.") != std::string_view::npos;
    }
    if (end == std::string_view::npos) break;
    accept_encoding.remove_prefix(end + 1);
  }
  return false;
}

void serve_ui_asset(const httplib::Request& req, httplib::Response& res,
                    std::string_view asset_path) {
  const ResolvedAsset asset = resolve_bundle_asset(kBrowserBundle, asset_path, &log_missing);
  const bool entry_document = asset.entry->path == "/index.html";
  // Hashed asset names change with their content; the entry document must always be fresh.
  res.set_header("Cache-Control", entry_document || asset.fell_back
                                      ? "no-cache, no-store, must-revalidate"
                                      : "public, max-age=31536000, immutable");
  res.set_header("Vary", "Accept-Encoding");
  if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
    res.set_header("Content-Encoding", "br");
    // Through a content provider: httplib compresses a text body itself when the client
    // accepts br, which would encode these stored bytes a second time.
    const auto bytes = asset.entry->brotli;  // points into the table: valid for the program
    res.set_content_provider(
        bytes.size(), asset.mime,
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
        });
  } else {
    res.set_content(decompress(*asset.entry), asset.mime);
  }
}

}  // namespace tlv::server
