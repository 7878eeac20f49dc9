// The probe behind read_geninfo and probe_image: picks the reader by the file's leading bytes,
// then turns what it found into infotext (PNG texts, EXIF fields, stealth bits, `.txt` beside).
#include "geninfo.h"

#include <tlv/utf8.h>

#include <array>

#include "caps.h"
#include "containers.h"
#include "exif_reader.h"
#include "generator_json.h"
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
constexpr std::array<std::string_view, 10> kKeywords = {
    "parameters", "prompt", "invokeai_metadata", "sd-metadata",    "Dream", "Description",
    "Comment",    "Source", "fooocus_scheme",    "generation_data"};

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

std::string from_png_texts(const PngInfo& png) {
  const std::string* scheme = find_text(png, "fooocus_scheme");
  PictureHints hints{scheme != nullptr && *scheme == "fooocus", png.width, png.height};
  // The app's own text (the web UI's `parameters`, or JSON in it or in `generation_data`),
  // and ComfyUI's graph: where both are there, combine_sources picks.
  std::string text;
  for (std::string_view keyword : {"parameters", "generation_data"}) {
    if (const std::string* found = find_text(png, keyword))
      text = infotext_from_text(*found, hints);
    if (!text.empty()) break;
  }
  std::string graph;
  if (const std::string* found = find_text(png, "prompt"))
    graph = infotext_from_text(*found, hints, true);
  if (!text.empty() || !graph.empty()) return combine_sources(text, graph);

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

//! The EXIF UserComment (the web UI's infotext, or a generator's JSON) and the graph a ComfyUI
//! save node writes into an IFD0 text field after a "prompt:" label.
std::string from_exif(const std::string& tiff, const PictureHints& hints) {
  if (tiff.empty()) return {};
  ExifText exif = read_exif(tiff);
  std::string text = infotext_from_text(exif.user_comment, hints);
  std::string graph;
  for (const std::string* field : {&exif.model, &exif.make, &exif.image_description}) {
    std::string_view value = *field;
    if (value.size() < 7 || (value.substr(0, 7) != "prompt:" && value.substr(0, 7) != "Prompt:")) {
      continue;
    }
    graph = infotext_from_text(value, hints, true);
    if (!graph.empty()) break;
  }
  return combine_sources(text, graph);
}

//! Stealth data is the web UI's infotext, or NovelAI's text chunks as one JSON object.
std::string from_stealth(const std::string& text, const PictureHints& hints) {
  return infotext_from_text(text, hints);
}

ImageProbe probe_source(Source& source) {
  ImageProbe probe;
  ContainerInfo container;
  switch (sniff_picture_format(source.read(0, 16))) {
    case PictureFormat::kPng: {
      // The web UI's `parameters` is used as found, whatever follows.
      PngInfo png = read_png(source, wanted_keyword, "parameters");
      if (png.valid) {
        probe.width = png.width;
        probe.height = png.height;
      }
      PictureHints hints{false, probe.width, probe.height};
      probe.geninfo = from_png_texts(png);
      if (probe.geninfo.empty()) probe.geninfo = from_exif(png.exif, hints);
      if (probe.geninfo.empty()) probe.geninfo = from_stealth(read_stealth(source, png), hints);
      return probe;
    }
    case PictureFormat::kJpeg:
      container = read_jpeg(source);
      break;
    case PictureFormat::kWebp:
      container = read_webp(source);
      break;
    case PictureFormat::kAvif:
      container = read_avif(source);
      break;
    case PictureFormat::kGif:
      container = read_gif(source);
      break;
    case PictureFormat::kBmp:
      container = read_bmp(source);
      break;
    case PictureFormat::kUnknown:
      return probe;
  }
  if (container.valid) {
    probe.width = container.width;
    probe.height = container.height;
  }
  probe.geninfo = from_exif(container.exif, PictureHints{false, probe.width, probe.height});
  return probe;
}

std::string read_sidecar(const std::filesystem::path& picture) {
  std::filesystem::path text_path = picture;
  text_path.replace_extension(".txt");
  if (text_path == picture) return {};
  // The caption must be a file beside the picture: a link could lead out of the allowed folders
  // (or to the server's key) and its text would be answered and indexed.
  FileSource file(text_path, FinalLink::kRefuse);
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
    probe.geninfo = tlv::sanitize_utf8(probe.geninfo);
    return probe;
  } catch (const std::exception&) {
    // Only allocation can throw in the readers; a picture that exhausts memory has no text.
    return {};
  }
}

std::string geninfo_from_bytes(std::string_view bytes) { return probe_bytes(bytes).geninfo; }

ImageProbe probe_image(FileSource& source, const std::filesystem::path& picture) {
  ImageProbe probe;
  try {
    if (!source.is_open()) return probe;
    probe = probe_source(source);
    if (probe.geninfo.empty()) probe.geninfo = read_sidecar(picture);
    probe.geninfo = tlv::sanitize_utf8(probe.geninfo);
  } catch (const std::exception&) {
    probe = ImageProbe{};  // as in probe_bytes
  }
  return probe;
}

ImageProbe probe_image(const std::filesystem::path& picture) {
  try {
    FileSource source(picture);
    return probe_image(source, picture);
  } catch (const std::exception&) {
    return {};  // the open's path conversion allocates
  }
}

std::string read_geninfo(const std::filesystem::path& picture) {
  return probe_image(picture).geninfo;
}

}  // namespace tlv::server::meta
