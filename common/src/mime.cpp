// MIME rules of the compiled-in UI bundle: signatures first, then the extension (see tlv/mime.h).
#include "tlv/mime.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "tlv/text.h"

namespace tlv {

PictureFormat sniff_picture_format(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\x89PNG\r\n\x1a\n"sv)) return PictureFormat::kPng;
  if (head.starts_with("\xff\xd8\xff"sv)) return PictureFormat::kJpeg;
  if (head.size() >= 12 && head.starts_with("RIFF"sv) && head.substr(8, 4) == "WEBP"sv)
    return PictureFormat::kWebp;
  // ISO media: a box of type "ftyp" first, whose major brand says AVIF (still or sequence).
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp"sv &&
      (head.substr(8, 4) == "avif"sv || head.substr(8, 4) == "avis"sv))
    return PictureFormat::kAvif;
  if (head.starts_with("GIF87a"sv) || head.starts_with("GIF89a"sv)) return PictureFormat::kGif;
  if (head.starts_with("BM"sv)) return PictureFormat::kBmp;
  return PictureFormat::kUnknown;
}

std::string_view sniff_mime(std::string_view head) {
  using namespace std::string_view_literals;
  switch (sniff_picture_format(head)) {
    case PictureFormat::kPng:
      return "image/png";
    case PictureFormat::kJpeg:
      return "image/jpeg";
    case PictureFormat::kGif:
      return "image/gif";
    case PictureFormat::kWebp:
      return "image/webp";
    // Two letters are no evidence in a text asset, and the bundle holds no AVIF: both go by
    // their extension.
    case PictureFormat::kBmp:
    case PictureFormat::kAvif:
    case PictureFormat::kUnknown:
      break;
  }
  if (head.starts_with("wOF2"sv)) return "font/woff2";
  if (head.starts_with("wOFF"sv)) return "font/woff";
  if (head.starts_with("%PDF-"sv)) return "application/pdf";
  // HTML as browsers sniff it: optional BOM and white space, then a known opening tag.
  std::string_view rest = head;
  if (rest.starts_with("\xef\xbb\xbf"sv)) rest.remove_prefix(3);
  rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(kAsciiWhiteSpace)));
  for (auto tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv})
    if (starts_with_ignoring_ascii_case(rest, tag)) return "text/html";
  return "";
}

std::string_view mime_from_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string ext = ascii_lower(name.substr(dot + 1));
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

}  // namespace tlv
