// Lookup and decompression of the compiled-in UI bundle, and which MIME type an entry answers
// with (see tlv/bundle.h).
#include "tlv/bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "tlv/mime.h"
#include "tlv/text.h"

namespace tlv {

// Turns a request path into the decompressed bytes and MIME type of a table entry.
// serve_bundle_asset passes the path to resolve_bundle_asset, which tries up to three keys through
// find, and hands the entry it gets to decompress. The binary search in find needs the entries in
// ascending byte order of path, else it can miss a stored one. Results of find point into the
// table's entries, which must outlive them.
const BundleEntry* BundleTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const BundleEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::size_t BundleTable::compressed_bytes() const {
  std::size_t total = 0;
  for (const auto& e : entries) total += e.brotli.size();
  return total;
}

std::size_t BundleTable::raw_bytes() const {
  std::size_t total = 0;
  for (const auto& e : entries) total += e.raw_size;
  return total;
}

std::string decompress(const BundleEntry& entry) {
  std::string out(entry.raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a stream that yields
  // fewer than raw_size bytes is rejected below as well.
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size)
    throw std::runtime_error("corrupt bundle entry " + std::string(entry.path));
  return out;
}

ResolvedAsset resolve_bundle_asset(const BundleTable& table, std::string_view request_path,
                                   void (*log)(const std::string& line)) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  const BundleEntry* entry = table.find(path);
  // Stays true even when the ".html" form is found: "/about" served from "/about.html" counts as a
  // fallback, while "/" becomes "/index.html" beforehand and does not.
  bool fell_back = entry == nullptr;
  if (fell_back) {
    if (log) log("asset " + path + " not found; trying " + path + ".html, then /index.html");
    entry = table.find(path + ".html");
    if (entry == nullptr) entry = table.find("/index.html");
    // Keeps the returned entry non-null, which serve_bundle_asset relies on when it dereferences
    // it.
    if (entry == nullptr) throw std::logic_error("the bundle has no /index.html");
  }
  // SVG files go by extension only: their text would sniff as nothing useful.
  std::string mime;
  if (entry->path.ends_with(".svg"))
    mime = "image/svg+xml";
  else if (!entry->sniffed_mime.empty())
    mime = entry->sniffed_mime;
  else
    mime = mime_from_extension(path);
  return {entry, std::move(mime), fell_back};
}

ServedAsset serve_bundle_asset(const BundleTable& table, std::string_view request_path,
                               void (*log)(const std::string& line)) {
  auto resolved = resolve_bundle_asset(table, request_path, log);
  return {decompress(*resolved.entry), std::move(resolved.mime)};
}

}  // namespace tlv
