// Routes the text a picture holds to the reader that knows its form: the web UI's infotext is
// kept as it is; JSON goes to the generator whose form it is (a ComfyUI graph, wrapped or not;
// SwarmUI, Fooocus and its forks, NovelAI, InvokeAI, Hugging Face Space apps, TensorArt and
// Civitai). JSON that no reader knows gives "": it is never shown or indexed as a prompt.
#include "generator_json.h"

#include "generators.h"
#include "infotext.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

using nlohmann::json;

bool is_node(const json& value) {
  return value.is_object() && member(value, "class_type").is_string() &&
         member(value, "inputs").is_object();
}

//! The labels save nodes write before the graph in an EXIF text field ("prompt:",
//! "Prompt: "); the UI graph's "Workflow:" is no generation information.
std::string_view without_graph_label(std::string_view text) {
  for (std::string_view label : {"prompt:", "Prompt:", "PROMPT:"}) {
    if (!text.starts_with(label)) continue;
    text.remove_prefix(label.size());
    while (text.starts_with(' ')) text.remove_prefix(1);
    return text;
  }
  return text;
}

//! JSON rather than a prompt: an object opening with a key, or an array of values.
bool looks_like_json(std::string_view text) {
  if (text.size() < 2 || (text[0] != '{' && text[0] != '[')) return false;
  std::size_t next = text.find_first_not_of(" \t\r\n", 1);
  if (next == std::string_view::npos) return false;
  char c = text[next];
  if (text[0] == '{') return c == '"' || c == '}';
  return c == '"' || c == '{' || c == '[' || c == ']' || c == '-' || (c >= '0' && c <= '9');
}

std::string from_novelai_texts(const json& texts) {
  std::string description = scalar_text(member(texts, "Description"));
  return novelai_infotext(description, scalar_text(member(texts, "Comment")),
                          scalar_text(member(texts, "Source")));
}

}  // namespace

bool is_comfyui_graph(const json& value) {
  if (!value.is_object()) return false;
  for (const auto& [id, node] : value.items()) {
    if (is_node(node)) return true;
  }
  return false;
}

std::string infotext_from_json(const json& data, const PictureHints& hints) {
  if (!data.is_object()) return {};
  if (data.contains("sui_image_params")) return swarmui_infotext(data);
  if (is_comfyui_graph(data) || is_comfyui_graph(member(data, "prompt"))) {
    return comfyui_read(data, hints.width, hints.height).str();
  }
  if (hints.fooocus || is_fooocus_json(data)) return fooocus_infotext(data);
  if (member(data, "Comment").is_string()) return from_novelai_texts(data);
  if (data.contains("uc") && (data.contains("steps") || data.contains("v4_prompt"))) {
    return novelai_infotext("", data.dump(), "");
  }
  if (data.contains("positive_prompt")) return invokeai_infotext(data.dump());
  if (member(data, "image").is_object() && data.contains("model_weights")) {
    return invokeai_v2_infotext(data.dump());
  }
  if (is_hf_space_json(data)) return hf_space_infotext(data);
  if (is_online_generator_json(data)) return online_generator_infotext(data);
  return {};
}

std::string infotext_from_text(std::string_view text, const PictureHints& hints, bool json_only) {
  std::string_view body = without_graph_label(text);
  std::size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // A prompt may start with a bracket ("{red|blue} cat") or with the word "Prompt:".
  if (!looks_like_json(body.substr(first))) return json_only ? std::string() : tidy_text(text);
  // Some writers end the text with NULs.
  std::size_t last = body.find_last_not_of(std::string_view(" \t\r\n\0", 5));
  json data;
  if (!parse_json(body.substr(first, last - first + 1), data)) return {};
  return infotext_from_json(data, hints);
}

}  // namespace tlv::server::meta
