// ComfyUI's API graph to infotext. The graph maps node ids to {class_type, inputs}; an input
// is a value or a link [node id, output index]. From the sampler the reader follows
// positive/negative to the text encoders, model to the checkpoint loader (LoRA loaders on the
// way become <lora:...>) and latent_image to the size.
#include <algorithm>
#include <string>
#include <vector>

#include "caps.h"
#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {
namespace {

using nlohmann::json;

class Graph {
 public:
  explicit Graph(const json& nodes) : nodes_(nodes) {}

  static bool is_link(const json& value) {
    return value.is_array() && value.size() == 2 &&
           (value[0].is_string() || value[0].is_number_integer()) && value[1].is_number_integer();
  }

  //! The node a link points to, or nullptr.
  const json* target(const json& link) const {
    if (!is_link(link)) return nullptr;
    std::string id = link[0].is_string() ? link[0].get<std::string>() : scalar_text(link[0]);
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->is_object()) return nullptr;
    return &*it;
  }

  static const json& inputs(const json& node) { return member(node, "inputs"); }
  static const json& input(const json& node, std::string_view key) {
    return member(inputs(node), key);
  }

  static bool is_sampler(const json& node) {
    const json& in = inputs(node);
    return in.contains("latent_image") && (in.contains("positive") || in.contains("guider"));
  }

  //! A scalar input: the value itself, or what the node it links to holds under the same key
  //! (a seed node) or under a common name such as "value" (a primitive node).
  json scalar(const json& node, std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys) {
      const json* value = &input(node, key);
      for (int step = 0; step < kMaxGraphSteps && !value->is_null(); ++step) {
        if (!is_link(*value)) return value->is_primitive() ? *value : json();
        const json* from = target(*value);
        if (from == nullptr) break;
        value = &first_scalar(*from, key);
      }
    }
    return json();
  }

  //! A text input: a string, or the text a linked string node holds.
  std::string text(const json& value) const {
    const json* v = &value;
    for (int step = 0; step < kMaxGraphSteps; ++step) {
      if (v->is_string()) return v->get<std::string>();
      const json* from = target(*v);
      if (from == nullptr) return {};
      const json& in = inputs(*from);
      v = nullptr;
      for (std::string_view key : {"text", "string", "value", "prompt", "text_g"}) {
        const json& candidate = member(in, key);
        if (!candidate.is_null()) {
          v = &candidate;
          break;
        }
      }
      if (v == nullptr) return {};
    }
    return {};
  }

  //! The prompt texts that reach a conditioning link, in graph order.
  void collect_texts(const json& link, std::string_view branch, std::vector<std::string>& out,
                     int& budget) const {
    if (--budget < 0) return;
    const json* node = target(link);
    if (node == nullptr) return;
    const json& in = inputs(*node);
    bool found_text = false;
    for (std::string_view key : {"text", "text_g", "text_l", "clip_l", "t5xxl"}) {
      const json& value = member(in, key);
      if (value.is_null()) continue;
      found_text = true;
      add_text(text(value), out);
    }
    if (found_text) return;
    // ControlNet and guider nodes carry both branches; combine and area nodes only conditioning.
    // Loader nodes that encode the prompt themselves hold it as text under the branch's name.
    if (const json& same = member(in, branch); is_link(same)) {
      collect_texts(same, branch, out, budget);
      return;
    } else if (same.is_string()) {
      add_text(same.get<std::string>(), out);
      return;
    }
    if (!in.is_object()) return;
    for (const auto& [key, value] : in.items()) {
      if (key.starts_with("conditioning") && is_link(value)) collect_texts(value, branch, out, budget);
    }
  }

  //! Adds a prompt text once, trimmed; SDXL encoders often hold the same text twice.
  static void add_text(const std::string& t, std::vector<std::string>& out) {
    std::size_t begin = t.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return;
    std::string trimmed = t.substr(begin, t.find_last_not_of(" \t\r\n") - begin + 1);
    if (std::find(out.begin(), out.end(), trimmed) == out.end()) out.push_back(std::move(trimmed));
  }

  //! The sampler nearest an output node (SaveImage, PreviewImage, ...), else the first one.
  const json* final_sampler() const {
    std::vector<const json*> queue;
    for (const auto& [id, node] : nodes_.items()) {
      std::string type = scalar_text(member(node, "class_type"));
      if (type.find("Save") != std::string::npos || type.find("Preview") != std::string::npos) {
        queue.push_back(&node);
      }
    }
    std::vector<const json*> seen = queue;
    for (std::size_t i = 0; i < queue.size() && i < std::size_t(kMaxGraphSteps); ++i) {
      if (is_sampler(*queue[i])) return queue[i];
      const json& in = inputs(*queue[i]);
      if (!in.is_object()) continue;
      for (const auto& [key, value] : in.items()) {
        const json* next = target(value);
        if (next != nullptr && std::find(seen.begin(), seen.end(), next) == seen.end()) {
          seen.push_back(next);
          queue.push_back(next);
        }
      }
    }
    for (const auto& [id, node] : nodes_.items()) {
      if (node.is_object() && is_sampler(node)) return &node;
    }
    return nullptr;
  }

  //! The sampler of the first pass: a hires-fix or refiner sampler takes its latent from another
  //! sampler; the web UI's form describes the first one.
  const json* first_pass(const json* sampler) const {
    for (int hop = 0; hop < kMaxGraphSteps; ++hop) {
      const json* node = target(input(*sampler, "latent_image"));
      const json* earlier = nullptr;
      for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
        if (is_sampler(*node)) {
          earlier = node;
          break;
        }
        node = latent_source(*node);
      }
      if (earlier == nullptr || earlier == sampler) return sampler;
      sampler = earlier;
    }
    return sampler;
  }

  const json* latent_source(const json& node) const {
    for (std::string_view key : {"samples", "latent_image", "latent", "samples_from"}) {
      if (const json* next = target(input(node, key))) return next;
    }
    return nullptr;
  }

  //! A helper node of a custom sampler (noise, guider, sampler, sigmas) holding `keys`.
  json helper_scalar(const json& sampler, std::initializer_list<std::string_view> keys) const {
    json value = scalar(sampler, keys);
    if (!value.is_null()) return value;
    for (std::string_view helper : {"noise", "guider", "sampler", "sigmas"}) {
      if (const json* node = target(input(sampler, helper))) {
        value = scalar(*node, keys);
        if (!value.is_null()) return value;
      }
    }
    return json();
  }

  //! The conditioning link of a branch: on the sampler itself or on its guider.
  const json& branch_link(const json& sampler, std::string_view branch) const {
    const json& direct = input(sampler, branch);
    if (!direct.is_null()) return direct;
    const json* guider = target(input(sampler, "guider"));
    if (guider == nullptr) return direct;
    const json& via_guider = input(*guider, branch);
    if (!via_guider.is_null() || branch != "positive") return via_guider;
    return input(*guider, "conditioning");
  }

  const json& model_link(const json& sampler) const {
    const json& direct = input(sampler, "model");
    if (!direct.is_null()) return direct;
    for (std::string_view helper : {"guider", "sigmas"}) {
      if (const json* node = target(input(sampler, helper))) {
        const json& link = input(*node, "model");
        if (!link.is_null()) return link;
      }
    }
    return direct;
  }

 private:
  static const json& first_scalar(const json& node, std::string_view key) {
    const json& in = inputs(node);
    const json& same = member(in, key);
    if (!same.is_null()) return same;
    for (std::string_view common : {"value", "seed", "int", "float", "number"}) {
      const json& v = member(in, common);
      if (!v.is_null()) return v;
    }
    return member(json(), "");
  }

  const json& nodes_;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

}  // namespace

std::string comfyui_infotext(std::string_view prompt_graph) {
  json nodes;
  if (!parse_json(prompt_graph, nodes) || !nodes.is_object()) return {};
  Graph graph(nodes);
  const json* sampler = graph.final_sampler();
  if (sampler == nullptr) return {};
  sampler = graph.first_pass(sampler);

  Infotext info;
  std::vector<std::string> texts;
  int budget = kMaxGraphSteps;
  graph.collect_texts(graph.branch_link(*sampler, "positive"), "positive", texts, budget);
  info.positive = joined(texts);
  texts.clear();
  budget = kMaxGraphSteps;
  graph.collect_texts(graph.branch_link(*sampler, "negative"), "negative", texts, budget);
  info.negative = joined(texts);

  std::string model;
  std::vector<std::pair<std::string, json>> loras;
  const json* node = graph.target(graph.model_link(*sampler));
  for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
    const json& in = Graph::inputs(*node);
    // "None" is how loaders with an optional LoRA say there is none.
    if (const json& lora = member(in, "lora_name"); lora.is_string() && lora != "None") {
      loras.emplace_back(lora.get<std::string>(), member(in, "strength_model"));
    }
    const json& checkpoint = member(in, "ckpt_name");
    const json& unet = member(in, "unet_name");
    if (checkpoint.is_string() || unet.is_string()) {
      model = model_stem((checkpoint.is_string() ? checkpoint : unet).get<std::string>());
      break;
    }
    node = graph.target(member(in, "model"));
  }
  // The loader nearest the checkpoint is applied first: list them in that order.
  for (auto it = loras.rbegin(); it != loras.rend(); ++it) info.add_lora(it->first, it->second);

  std::string size;
  node = graph.target(Graph::input(*sampler, "latent_image"));
  for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
    std::string width = scalar_text(graph.scalar(*node, {"width"}));
    std::string height = scalar_text(graph.scalar(*node, {"height"}));
    if (!width.empty() && !height.empty()) {
      size = width + "x" + height;
      break;
    }
    node = graph.latent_source(*node);
  }

  info.add("Steps", graph.helper_scalar(*sampler, {"steps"}));
  info.add("Sampler", graph.helper_scalar(*sampler, {"sampler_name"}));
  info.add("Schedule type", graph.helper_scalar(*sampler, {"scheduler"}));
  info.add("CFG scale", graph.helper_scalar(*sampler, {"cfg"}));
  info.add("Seed", graph.helper_scalar(*sampler, {"seed", "noise_seed"}));
  info.add("Size", size);
  info.add("Model", model);
  json denoise = graph.helper_scalar(*sampler, {"denoise"});
  if (denoise.is_number() && denoise.get<double>() < 1.0) info.add("Denoising strength", denoise);
  return info.str();
}

}  // namespace tlv::server::meta
