// The UI bundle: Vite's build output, Brotli-compressed into a table compiled into the host
// and the API server. The table is generated at build time by tools/bundle_gen.cpp; this
// header is what both programs look entries up with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tlv {

struct BundleEntry {
  std::string_view path;                 // "/index.html", "/assets/index-1a2b3c4d.js"
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
  std::size_t raw_size;                  // size once decompressed
  std::string_view sniffed_mime;         // MIME read from the leading bytes at build time, or ""
};

// Entries sorted by path, so lookups are a binary search.
struct BundleTable {
  std::span<const BundleEntry> entries;

  //! The entry stored under `path` (with its leading "/"), or nullptr.
  const BundleEntry* find(std::string_view path) const;
  std::size_t compressed_bytes() const;
  std::size_t raw_bytes() const;
};

//! Decompresses one entry. Throws std::runtime_error if the stored data is corrupt, which
//! only a broken build can cause.
std::string decompress(const BundleEntry& entry);

struct ResolvedAsset {
  const BundleEntry* entry;  // never null: unknown paths end at the entry document
  std::string mime;
  bool fell_back;  // the requested path itself was not in the table
};

//! Resolves a request path of the asset scheme to a table entry: one trailing "/" dropped,
//! percent-decoded, "" meaning the entry document, then the path, the path + ".html", and
//! finally "/index.html". When the path is missing, one line naming it and the fallback goes
//! to `log` (standard error in the programs).
ResolvedAsset resolve_bundle_asset(const BundleTable& table, std::string_view request_path,
                                   void (*log)(const std::string& line) = nullptr);

struct ServedAsset {
  std::string bytes;
  std::string mime;
};

//! resolve_bundle_asset followed by decompression: what the desktop host's scheme handler
//! answers. Decompresses afresh on every call; nothing is cached.
ServedAsset serve_bundle_asset(const BundleTable& table, std::string_view request_path,
                               void (*log)(const std::string& line) = nullptr);

}  // namespace tlv
