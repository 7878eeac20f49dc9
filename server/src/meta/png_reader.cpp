// PNG chunk walking and text-chunk decoding, with the caps of limits.h (see png_reader.h).
#include "png_reader.h"

#include <tlv/mime.h>

#include <cstdint>
#include <string_view>

#include "bytes.h"
#include "caps.h"
#include "inflate.h"
#include "png_chunks.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

constexpr std::size_t kSignatureBytes = 8;
// The largest width or height the format allows (2^31 - 1).
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;
// Keywords are 1 to 79 bytes.
constexpr std::size_t kMaxKeywordLength = 79;

//! Splits "keyword\0rest"; false when there is no NUL within the keyword's bound.
bool split_keyword(std::string_view body, std::string_view& keyword, std::string_view& rest) {
  std::size_t nul = body.substr(0, kMaxKeywordLength + 1).find('\0');
  if (nul == std::string_view::npos || nul == 0) return false;
  keyword = body.substr(0, nul);
  rest = body.substr(nul + 1);
  return true;
}

//! The text of a tEXt, zTXt or iTXt body, or false when the chunk is malformed or too large.
bool decode_text_chunk(std::string_view type, std::string_view rest, std::size_t budget,
                       std::string& text) {
  std::string_view payload = rest;  // tEXt: the text as it is
  bool compressed = false;
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return false;  // 0 is the only compression method
    payload = rest.substr(1);
    compressed = true;
  } else if (type == "iTXt") {
    // Compression flag, method, language tag\0, translated keyword\0, text.
    if (rest.size() < 2) return false;
    compressed = rest[0] != 0;
    if (compressed && rest[1] != 0) return false;
    payload = rest.substr(2);
    for (int field = 0; field < 2; ++field) {
      std::size_t nul = payload.find('\0');
      if (nul == std::string_view::npos) return false;
      payload = payload.substr(nul + 1);
    }
  }
  if (!compressed) {
    if (payload.size() > budget) return false;
    text = utf8_or_latin1(payload);
    return true;
  }
  auto inflated = inflate_capped(payload, budget, Wrapper::kZlib);
  if (!inflated) return false;
  text = utf8_or_latin1(*inflated);
  return true;
}

}  // namespace

PngInfo read_png(Source& source, KeywordFilter wanted, std::string_view sufficient) {
  PngInfo info;
  if (tlv::sniff_picture_format(source.read(0, kSignatureBytes)) != tlv::PictureFormat::kPng)
    return info;

  PngChunkWalker chunks(source);
  std::size_t text_bytes = 0;
  int text_chunks = 0;
  for (int chunk = 0; chunk < kMaxPngChunks; ++chunk) {
    const std::optional<PngChunk> header = chunks.next();
    if (!header) break;
    const std::uint32_t length = header->length;
    const std::string_view type = header->type();
    const std::uint64_t body_offset = header->body;
    const bool complete = body_offset + length <= source.size();

    if (chunk == 0) {
      // IHDR comes first; without it this is no PNG we can use.
      if (type != "IHDR" || length < 13 || !complete) break;
      std::string_view ihdr = source.read(body_offset, 13);
      if (ihdr.size() < 13) break;
      std::uint32_t width = load_be32(ihdr.data());
      std::uint32_t height = load_be32(ihdr.data() + 4);
      if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) break;
      info.valid = true;
      info.width = static_cast<int>(width);
      info.height = static_cast<int>(height);
      info.bit_depth = static_cast<unsigned char>(ihdr[8]);
      info.color_type = static_cast<unsigned char>(ihdr[9]);
    } else if (type == "IEND") {
      break;
    } else if (type == "IDAT" && !sufficient.empty()) {
      for (const TextChunk& text : info.texts) {
        if (text.keyword == sufficient) return info;
      }
    } else if (type == "eXIf" && complete && info.exif.empty() && length <= kMaxExifBytes) {
      info.exif = std::string(source.read(body_offset, length));
    } else if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
      if (!complete || ++text_chunks > kMaxTextChunks) break;
      // A chunk larger than the cap is skipped unread: its text could not be used anyway.
      std::size_t budget = std::min(kMaxTextBytes, kMaxTextBytesPerFile - text_bytes);
      if (length <= budget + kMaxKeywordLength + 3) {
        std::string_view head = source.read(body_offset, kMaxKeywordLength + 1);
        std::string_view keyword, rest;
        if (split_keyword(head, keyword, rest) && (wanted == nullptr || wanted(keyword))) {
          TextChunk text_chunk{std::string(keyword), {}};
          std::string body(source.read(body_offset, length));
          if (body.size() == length &&
              decode_text_chunk(type, std::string_view(body).substr(keyword.size() + 1), budget,
                                text_chunk.text)) {
            text_bytes += text_chunk.text.size();
            info.texts.push_back(std::move(text_chunk));
          }
        }
      }
    }
    if (!complete) break;
  }
  return info;
}

}  // namespace tlv::server::meta
