// Lookup, decompression and MIME rules of the compiled-in UI bundle (see tlv/bundle.h).
#include "tlv/bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace tlv {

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
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size)
    throw std::runtime_error("corrupt bundle entry " + std::string(entry.path));
  return out;
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string_view sniff_mime(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (head.starts_with("\xff\xd8\xff"sv)) return "image/jpeg";
  if (head.starts_with("GIF87a"sv) || head.starts_with("GIF89a"sv)) return "image/gif";
  if (head.size() >= 12 && head.starts_with("RIFF"sv) && head.substr(8, 4) == "WEBP"sv)
    return "image/webp";
  if (head.starts_with("wOF2"sv)) return "font/woff2";
  if (head.starts_with("wOFF"sv)) return "font/woff";
  if (head.starts_with("%PDF-"sv)) return "application/pdf";
  // HTML as browsers sniff it: optional BOM and white space, then a known opening tag.
  std::string_view rest = head;
  if (rest.starts_with("\xef\xbb\xbf"sv)) rest.remove_prefix(3);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
    rest.remove_prefix(1);
  for (auto tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv})
    if (starts_with_nocase(rest, tag)) return "text/html";
  return "";
}

std::string_view mime_from_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"html", "text/html"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [known, type] : kTypes)
    if (ext == known) return type;
  return "text/html";
}

namespace {

// The length of the well-formed UTF-8 sequence `in` starts with, or 0 when it starts with
// none: overlong forms, surrogates and code points past U+10FFFF are refused.
std::size_t utf8_sequence_length(std::string_view in) {
  auto c = static_cast<unsigned char>(in.front());
  std::size_t len = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xe  ? 3
                    : (c >> 3) == 0x1e ? 4
                                       : 0;
  if (len == 0 || len > in.size()) return 0;
  if (len == 1) return 1;
  std::uint32_t cp = c & (0xff >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(in[k]) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (in[k] & 0x3f);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  bool ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
  return ok ? len : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = utf8_sequence_length(bytes.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    if (std::size_t len = utf8_sequence_length(in.substr(i))) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return sanitize_utf8(bytes);
}

ResolvedAsset resolve_bundle_asset(const BundleTable& table, std::string_view request_path,
                                   void (*log)(const std::string& line)) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  const BundleEntry* entry = table.find(path);
  bool fell_back = entry == nullptr;
  if (fell_back) {
    if (log) log("asset " + path + " not found; trying " + path + ".html, then /index.html");
    entry = table.find(path + ".html");
    if (entry == nullptr) entry = table.find("/index.html");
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
