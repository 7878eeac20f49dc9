// Pictures that hold both an app's own text (a `parameters` infotext, a SwarmUI or TensorArt
// JSON) and the ComfyUI graph the app ran. The text is the app's record of what the user
// asked for and stands, unless it is a save node's placeholder; the graph fills in what the
// text leaves out. The rule is written out in server/README.md.
#include <cctype>

#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {
namespace {

// Keys of a hires pass: a text with none of them states only the final size.
constexpr std::string_view kHiresKeys[] = {"Hires upscale", "Hires resize", "Hires upscaler",
                                           "Hires steps"};

bool has_hires(const Infotext& info) {
  for (std::string_view key : kHiresKeys) {
    if (info.find(key) != nullptr) return true;
  }
  return false;
}

//! A seed a generator really used: digits, not "-1" (pick one) nor 0 (a save node's default).
bool real_seed(const std::string* seed) {
  if (seed == nullptr || seed->empty() || *seed == "0") return false;
  for (char c : *seed) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string trimmed_lower(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t begin = out.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(" \t\r\n") - begin + 1);
}

//! A text a save node wrote with nothing filled in, or one whose seed is not the graph's.
bool is_placeholder(const Infotext& text, const Infotext& graph) {
  std::string prompt = trimmed_lower(text.positive);
  if (prompt.empty() || prompt == "unknown") return true;
  const std::string* seed = text.find("Seed");
  const std::string* graph_seed = graph.find("Seed");
  return real_seed(seed) && real_seed(graph_seed) && *seed != *graph_seed;
}

}  // namespace

std::string combine_sources(const std::string& text, const std::string& graph) {
  if (graph.empty()) return text;
  if (text.empty()) return graph;
  Infotext t = parse_infotext(text);
  Infotext g = parse_infotext(graph);
  if (is_placeholder(t, g)) return graph;

  bool changed = false;
  auto take = [&](std::string_view key) {
    if (const std::string* value = g.find(key)) {
      t.set(key, *value);
      changed = true;
    }
  };
  if (t.negative.find_first_not_of(" \t\r\n") == std::string::npos && !g.negative.empty()) {
    t.negative = g.negative;
    changed = true;
  }
  if (!real_seed(t.find("Seed"))) take("Seed");
  // The text states the final size only: the graph's first-pass size and hires are the truth.
  bool text_hires = has_hires(t);
  if (!text_hires && has_hires(g)) {
    take("Size");
    for (const auto& [key, value] : g.params()) {
      if (key.starts_with("Hires") || key == "Denoising strength") take(key);
    }
  }
  // The rest of what the text leaves out, but not a second account of a hires pass it states.
  for (const auto& [key, value] : g.params()) {
    if (text_hires && (key.starts_with("Hires") || key == "Denoising strength")) continue;
    if (t.find(key) == nullptr) {
      t.add(key, value);
      changed = true;
    }
  }
  return changed ? t.str() : text;
}

}  // namespace tlv::server::meta
