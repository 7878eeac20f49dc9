// The probe behind read_geninfo and probe_image: picks the reader by the file's leading bytes,
// then turns what it found into infotext (PNG texts, EXIF fields, stealth bits, `.txt` beside).
#include "geninfo.h"

#include <array>

#include "caps.h"
#include "containers.h"
#include "exif_reader.h"
#include "generators.h"
#include "infotext.h"
#include "png_reader.h"
#include "source.h"
#include "stealth.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

// The PNG text keywords some generator writes its data under; others (ComfyUI's `workflow`,
// ImageMagick's dates) are skipped unread.
constexpr std::array<std::string_view, 9> kKeywords = {
    "parameters", "prompt", "invokeai_metadata", "sd-metadata", "Dream",
    "Description", "Comment", "Source", "fooocus_scheme"};

bool wanted_keyword(std::string_view keyword) {
  for (std::string_view k : kKeywords) {
    if (k == keyword) return true;
  }
  return false;
}

const std::string* find_text(const PngInfo& png, std::string_view keyword) {
  for (const TextChunk& chunk : png.texts) {
    if (chunk.keyword == keyword) return &chunk.text;
  }
  return nullptr;
}

//! `parameters` text (PNG) or UserComment (EXIF): infotext as found, or the JSON of Fooocus or
//! SwarmUI turned into it.
std::string from_parameters(const std::string& text, bool fooocus_hint) {
  std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos || text[first] != '{') return tidy_text(text);
  nlohmann::json json;
  if (!parse_json(text, json) || !json.is_object()) return tidy_text(text);
  if (json.contains("sui_image_params")) return swarmui_infotext(json);
  if (fooocus_hint || member(json, "metadata_scheme") == "fooocus" ||
      (json.contains("base_model") && json.contains("guidance_scale"))) {
    return fooocus_infotext(json);
  }
  return tidy_text(text);
}

std::string from_png_texts(const PngInfo& png) {
  const std::string* scheme = find_text(png, "fooocus_scheme");
  if (const std::string* text = find_text(png, "parameters")) {
    std::string info = from_parameters(*text, scheme != nullptr && *scheme == "fooocus");
    if (!info.empty()) return info;
  }
  if (const std::string* graph = find_text(png, "prompt")) {
    std::string info = comfyui_infotext(*graph);
    if (!info.empty()) return info;
  }
  if (const std::string* metadata = find_text(png, "invokeai_metadata")) {
    std::string info = invokeai_infotext(*metadata);
    if (!info.empty()) return info;
  }
  if (const std::string* metadata = find_text(png, "sd-metadata")) {
    std::string info = invokeai_v2_infotext(*metadata);
    if (!info.empty()) return info;
  }
  if (const std::string* dream = find_text(png, "Dream")) {
    std::string info = dream_infotext(*dream);
    if (!info.empty()) return info;
  }
  if (const std::string* comment = find_text(png, "Comment")) {
    const std::string* description = find_text(png, "Description");
    const std::string* source = find_text(png, "Source");
    std::string info = novelai_infotext(description ? *description : std::string(), *comment,
                                        source ? *source : std::string());
    if (!info.empty()) return info;
  }
  return {};
}

std::string from_exif(const std::string& tiff) {
  if (tiff.empty()) return {};
  ExifText exif = read_exif(tiff);
  if (!exif.user_comment.empty()) {
    std::string info = from_parameters(exif.user_comment, false);
    if (!info.empty()) return info;
  }
  // ComfyUI's animated WebP: "prompt:{graph}" in one of the IFD0 text fields.
  for (const std::string* field : {&exif.model, &exif.make, &exif.image_description}) {
    if (field->starts_with("prompt:")) {
      std::string info = comfyui_infotext(std::string_view(*field).substr(7));
      if (!info.empty()) return info;
    }
  }
  return {};
}

//! Stealth data is the web UI's infotext, or NovelAI's text chunks as one JSON object.
std::string from_stealth(const std::string& text) {
  if (!text.starts_with('{')) return text;
  nlohmann::json chunks;
  if (!parse_json(text, chunks) || !chunks.is_object()) return text;
  const nlohmann::json& comment = member(chunks, "Comment");
  if (!comment.is_string()) return text;
  std::string info = novelai_infotext(scalar_text(member(chunks, "Description")),
                                      comment.get<std::string>(),
                                      scalar_text(member(chunks, "Source")));
  return info.empty() ? text : info;
}

ImageProbe probe_source(Source& source) {
  ImageProbe probe;
  ContainerInfo container;
  switch (sniff_format(source.read(0, 16))) {
    case Format::kPng: {
      // The web UI's `parameters` is used as found, whatever follows.
      PngInfo png = read_png(source, wanted_keyword, "parameters");
      if (png.valid) {
        probe.width = png.width;
        probe.height = png.height;
      }
      probe.geninfo = from_png_texts(png);
      if (probe.geninfo.empty()) probe.geninfo = from_exif(png.exif);
      if (probe.geninfo.empty()) probe.geninfo = from_stealth(read_stealth(source, png));
      return probe;
    }
    case Format::kJpeg: container = read_jpeg(source); break;
    case Format::kWebp: container = read_webp(source); break;
    case Format::kAvif: container = read_avif(source); break;
    case Format::kGif: container = read_gif(source); break;
    case Format::kBmp: container = read_bmp(source); break;
    case Format::kUnknown: return probe;
  }
  if (container.valid) {
    probe.width = container.width;
    probe.height = container.height;
  }
  probe.geninfo = from_exif(container.exif);
  return probe;
}

std::string read_sidecar(const std::filesystem::path& picture) {
  std::filesystem::path text_path = picture;
  text_path.replace_extension(".txt");
  if (text_path == picture) return {};
  FileSource file(text_path);
  if (!file.is_open() || file.size() > kMaxSidecarBytes) return {};
  std::string_view bytes = file.read(0, static_cast<std::size_t>(file.size()));
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return tidy_text(utf8_or_latin1(bytes));
}

}  // namespace

ImageProbe probe_bytes(std::string_view bytes) {
  try {
    MemorySource source(bytes);
    ImageProbe probe = probe_source(source);
    probe.geninfo = to_valid_utf8(probe.geninfo);
    return probe;
  } catch (const std::exception&) {
    // Only allocation can throw in the readers; a picture that exhausts memory has no text.
    return {};
  }
}

std::string geninfo_from_bytes(std::string_view bytes) { return probe_bytes(bytes).geninfo; }

ImageProbe probe_image(const std::filesystem::path& picture) {
  ImageProbe probe;
  try {
    FileSource source(picture);
    if (!source.is_open()) return probe;
    probe = probe_source(source);
    if (probe.geninfo.empty()) probe.geninfo = read_sidecar(picture);
    probe.geninfo = to_valid_utf8(probe.geninfo);
  } catch (const std::exception&) {
    probe = ImageProbe{};  // as in probe_bytes
  }
  return probe;
}

std::string read_geninfo(const std::filesystem::path& picture) { return probe_image(picture).geninfo; }

}  // namespace tlv::server::meta
