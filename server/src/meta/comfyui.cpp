// ComfyUI's API graph to infotext, read as a person reads the graph: from the picture actually
// saved (a Save node over a Preview) back along the pixels and latents to the first sampling
// pass. That pass gives seed, steps, CFG, sampler, scheduler and size; a second pass over its
// upscaled result is the hires fix; an upscale model after the last pass is a postprocess
// upscale. The keys are the web UI's, so that a ComfyUI picture reads like a web UI one.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "caps.h"
#include "comfyui_graph.h"
#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {
namespace {

using comfy::Graph;
using comfy::Role;
using nlohmann::json;

struct Size {
  double width = 0, height = 0;
  bool known() const { return width > 0 && height > 0; }
  bool operator==(const Size&) const = default;
};

//! A resize on the way between two passes, or after the last: to a given size or by a factor.
struct Resize {
  std::string upscaler;  // the upscale model, else the resize method
  bool by_model = false;
};

//! One sampling pass and how its input was made.
struct Pass {
  const json* sampler = nullptr;
  Size size;                  // what it sampled; unknown when the graph does not say
  bool from_picture = false;  // a loaded picture encoded (img2img), not an empty latent
  Resize resize;  // the upscale between the previous pass (or the loaded picture) and this
  bool resized = false;
  double upscale_by = 0;  // a tiled upscaler's own factor
};

struct Walk {
  std::vector<Pass> passes;  // first pass first
  Resize post;               // after the last pass
  bool post_resized = false;
  Size final_size;  // of the saved picture, as the graph gives it
};

bool is_output(const json& node, std::string_view kind) {
  std::string type = Graph::class_type(node);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type.find(kind) != std::string::npos &&
         (Graph::input(node, "images").is_array() || Graph::input(node, "image").is_array());
}

//! The web UI's name of a resize method: its latent upscalers are "Latent (<method>)", plain
//! "Latent" being bilinear.
std::string method_name(const json& node, bool latent) {
  std::string method = scalar_text(Graph::input(node, "upscale_method"));
  if (!latent) return method;
  if (method.empty() || method == "bilinear") return "Latent";
  return "Latent (" + method + ")";
}

//! A latent's size from a node that makes one: plain numbers, linked numbers, or a text such
//! as "1216 x 832 (landscape)" in the node or in the resolution node its width links to.
Size latent_size(const Graph& graph, const json& node) {
  Size size{graph.number(node, {"width"}), graph.number(node, {"height"})};
  if (size.known()) return size;
  for (std::string_view key : {"resolution", "dimensions", "width"}) {
    const json& value = Graph::input(node, key);
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (const json* from = graph.target(value); from != nullptr && text.empty()) {
      for (std::string_view inner : {"resolution", "dimensions", "aspect_ratio"}) {
        text = scalar_text(Graph::input(*from, inner));
        if (!text.empty()) break;
      }
    }
    int w = 0, h = 0;
    if (comfy::parse_size_text(text, w, h)) return {double(w), double(h)};
  }
  return {};
}

//! The factor an upscale model's name states ("4x-UltraSharp", "RealESRGAN_x4plus"); 0 if none.
double model_factor(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] < '1' || name[i] > '8') continue;
    bool before_x = i + 1 < name.size() && (name[i + 1] == 'x' || name[i + 1] == 'X');
    bool after_x = i > 0 && (name[i - 1] == 'x' || name[i - 1] == 'X');
    bool digit_next = i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]));
    bool digit_before = i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]));
    if ((before_x || after_x) && !digit_next && !digit_before) return name[i] - '0';
  }
  return 0;
}

//! A resize node applied to `size`: to the width and height it gives (one of them 0 keeps
//! the aspect), or by its factor.
Size resized(const Graph& graph, const json& node, Size size) {
  double w = graph.number(node, {"width"}), h = graph.number(node, {"height"});
  if (w > 0 && h > 0) return {w, h};
  if (size.known() && w > 0) return {w, std::round(size.height * w / size.width)};
  if (size.known() && h > 0) return {std::round(size.width * h / size.height), h};
  double by = graph.number(node, {"scale_by", "upscale_by"});
  if (size.known() && by > 0) return {std::round(size.width * by), std::round(size.height * by)};
  return {};
}

//! The chain from `node` back to where the first pass started, oldest node first.
std::vector<const json*> chain_from(const Graph& graph, const json* node) {
  std::vector<const json*> chain;
  for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
    if (std::find(chain.begin(), chain.end(), node) != chain.end()) break;
    chain.push_back(node);
    std::string_view next;
    Role role = Graph::role(*node, &next);
    if (role == Role::kEmptyLatent || role == Role::kLoadImage) break;
    if (next.empty()) {
      // A node of no known role passes on the first picture or latent it takes.
      for (std::string_view key : {"image", "images", "pixels", "samples", "latent", "input"}) {
        if (Graph::is_link(Graph::input(*node, key))) {
          next = key;
          break;
        }
      }
      if (next.empty()) break;
    }
    node = graph.resolve(Graph::input(*node, next));
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::vector<const json*> chain_to_start(const Graph& graph, const json& output) {
  const json* link = &Graph::input(output, "images");
  if (!Graph::is_link(*link)) link = &Graph::input(output, "image");
  return chain_from(graph, graph.resolve(*link));
}

Walk walk(const Graph& graph, const std::vector<const json*>& chain) {
  Walk w;
  Size size;
  bool from_picture = false;
  Resize pending;
  bool pending_resize = false;
  for (const json* node : chain) {
    switch (Graph::role(*node)) {
      case Role::kEmptyLatent:
        size = latent_size(graph, *node);
        break;
      case Role::kLoadImage:
        from_picture = true;
        size = {};
        break;
      case Role::kModelUpscale: {
        const json* loader = graph.resolve(Graph::input(*node, "upscale_model"));
        pending.upscaler = loader ? scalar_text(Graph::input(*loader, "model_name")) : "";
        pending.by_model = true;
        pending_resize = true;
        double factor = model_factor(pending.upscaler);
        size =
            factor > 0 && size.known() ? Size{size.width * factor, size.height * factor} : Size{};
        break;
      }
      case Role::kScale: {
        bool latent = Graph::input(*node, "image").is_null();
        if (!pending.by_model) pending.upscaler = method_name(*node, latent);
        pending_resize = true;
        size = resized(graph, *node, size);
        break;
      }
      case Role::kSampler:
      case Role::kTiledUpscaler: {
        Pass pass;
        pass.sampler = node;
        pass.from_picture = from_picture && w.passes.empty();
        pass.resize = pending;
        pass.resized = pending_resize;
        if (Graph::role(*node) == Role::kTiledUpscaler) {
          const json* loader = graph.resolve(Graph::input(*node, "upscale_model"));
          pass.resize.upscaler = loader ? scalar_text(Graph::input(*loader, "model_name")) : "";
          pass.resize.by_model = true;
          pass.resized = true;
          pass.upscale_by = graph.number(*node, {"upscale_by"});
          size = resized(graph, *node, size);
        }
        pass.size = size;
        w.passes.push_back(pass);
        pending = {};
        pending_resize = false;
        break;
      }
      case Role::kDecode:
      case Role::kEncode:
      case Role::kOther:
        break;
    }
  }
  w.post = pending;
  w.post_resized = pending_resize;
  w.final_size = size;
  return w;
}

//! The settings of a custom sampler live in helper nodes (noise, guider, sampler, sigmas).
json setting(const Graph& graph, const json& sampler,
             std::initializer_list<std::string_view> keys) {
  json value = graph.scalar(sampler, keys);
  if (!value.is_null()) return value;
  for (std::string_view helper : {"noise", "guider", "sampler", "sigmas"}) {
    if (const json* node = graph.resolve(Graph::input(sampler, helper))) {
      value = graph.scalar(*node, keys);
      if (!value.is_null()) return value;
    }
  }
  return json();
}

//! The denoise of a pass: its own input, or the share of the steps an advanced sampler runs.
double denoise_of(const Graph& graph, const json& sampler) {
  json denoise = setting(graph, sampler, {"denoise"});
  if (denoise.is_number()) return denoise.get<double>();
  double steps = graph.number(sampler, {"steps"}), start = graph.number(sampler, {"start_at_step"});
  if (steps > 0 && start > 0 && start < steps) return 1 - start / steps;
  return 1;
}

//! Prompt texts of several encoders joined as one prompt; a single text is kept as written.
std::string joined_prompt(const std::vector<std::string>& texts) {
  if (texts.size() == 1) return texts.front();
  std::string out;
  for (const std::string& text : texts) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (!out.empty()) out += ", ";
    out += text.substr(begin, end - begin + 1);
  }
  return out;
}

//! The conditioning link of a branch: on the sampler itself or on its guider.
const json& branch_link(const Graph& graph, const json& sampler, std::string_view branch) {
  const json& direct = Graph::input(sampler, branch);
  if (!direct.is_null()) return direct;
  const json* guider = graph.resolve(Graph::input(sampler, "guider"));
  if (guider == nullptr) return direct;
  const json& via_guider = Graph::input(*guider, branch);
  if (!via_guider.is_null() || branch != "positive") return via_guider;
  return Graph::input(*guider, "conditioning");
}

const json& model_link(const Graph& graph, const json& sampler) {
  const json& direct = Graph::input(sampler, "model");
  if (!direct.is_null()) return direct;
  for (std::string_view helper : {"guider", "sigmas"}) {
    if (const json* node = graph.resolve(Graph::input(sampler, helper))) {
      const json& link = Graph::input(*node, "model");
      if (!link.is_null()) return link;
    }
  }
  return direct;
}

//! The checkpoint and the LoRAs on the way to it; LoRAs nearest the checkpoint first.
void add_model(const Graph& graph, const json& sampler, Infotext& info) {
  std::string model;
  std::vector<std::pair<std::string, json>> loras;
  const json* node = graph.resolve(model_link(graph, sampler));
  for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
    const json& in = Graph::inputs(*node);
    // "None" is how loaders with an optional LoRA say there is none.
    if (const json& lora = member(in, "lora_name"); lora.is_string() && lora != "None") {
      loras.emplace_back(lora.get<std::string>(), member(in, "strength_model"));
    }
    // Stacking loaders hold one {on, lora, strength} object per slot.
    if (in.is_object()) {
      for (const auto& [key, slot] : in.items()) {
        if (slot.is_object() && member(slot, "lora").is_string() && member(slot, "on") != false &&
            member(slot, "lora") != "None") {
          loras.emplace_back(member(slot, "lora").get<std::string>(), member(slot, "strength"));
        }
      }
    }
    const json& checkpoint = member(in, "ckpt_name");
    const json& unet = member(in, "unet_name");
    if (checkpoint.is_string() || unet.is_string()) {
      model = model_stem((checkpoint.is_string() ? checkpoint : unet).get<std::string>());
      break;
    }
    node = graph.resolve(member(in, "model"));
  }
  for (auto it = loras.rbegin(); it != loras.rend(); ++it) info.add_lora(it->first, it->second);
  info.add("Model", model);
}

//! Clip skip from the encoder's clip chain (CLIPSetLastLayer -2 is the web UI's clip skip 2).
void add_clip_skip(const Graph& graph, const json* encoder, Infotext& info) {
  if (encoder == nullptr) return;
  const json* node = encoder;
  for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
    for (std::string_view key : {"stop_at_clip_layer", "clip_skip"}) {
      if (Graph::input(*node, key).is_null()) continue;
      double layer = std::fabs(graph.number(*node, {key}));
      if (layer > 1) info.add("Clip skip", json(static_cast<long long>(layer)));
      return;
    }
    const json* next = nullptr;
    for (std::string_view key : {"clip", "opt_clip"}) {
      if ((next = graph.resolve(Graph::input(*node, key))) != nullptr) break;
    }
    node = next;
  }
}

std::string number_text(double value) { return scalar_text(json(value)); }

std::string size_text(Size size) {
  return number_text(size.width) + "x" + number_text(size.height);
}

//! The output node whose picture this is: a Save node over a Preview; among several, the one
//! whose graph gives the picture's own size, else the first with a sampling pass behind it.
std::vector<const json*> saved_chain(const Graph& graph, Size picture) {
  std::vector<const json*> best;
  for (std::string_view kind : {"save", "preview"}) {
    bool found = false;
    for (const auto& [id, node] : graph.nodes().items()) {
      if (!node.is_object() || !is_output(node, kind)) continue;
      std::vector<const json*> chain = chain_to_start(graph, node);
      Walk w = walk(graph, chain);
      if (w.passes.empty()) continue;
      if (!found) best = chain;
      found = true;
      if (picture.known() && w.final_size == picture) return chain;
    }
    if (found) return best;
  }
  return best;
}

}  // namespace

Infotext comfyui_read(const json& graph_json, int picture_width, int picture_height) {
  const json* nodes = &graph_json;
  if (const json& wrapped = member(graph_json, "prompt"); wrapped.is_object()) nodes = &wrapped;
  if (!nodes->is_object()) return {};
  Graph graph(*nodes);
  Size picture{double(picture_width), double(picture_height)};

  Walk w = walk(graph, saved_chain(graph, picture));
  if (w.passes.empty()) {
    // No output node leads to a sampler: describe the first sampler there is.
    for (const auto& [id, node] : nodes->items()) {
      if (node.is_object() && Graph::role(node) == Role::kSampler) {
        w = walk(graph, chain_from(graph, &node));
        break;
      }
    }
    if (w.passes.empty()) return {};
  }
  const Pass& first = w.passes.front();
  const json& sampler = *first.sampler;

  Infotext info;
  const json* encoder = nullptr;
  info.positive = joined_prompt(
      graph.conditioning_texts(branch_link(graph, sampler, "positive"), "positive", &encoder));
  info.negative = joined_prompt(
      graph.conditioning_texts(branch_link(graph, sampler, "negative"), "negative", nullptr));

  Size size = first.size;
  // Nothing after the first pass resizes: the picture's own size is the size sampled.
  if (!size.known() && w.passes.size() == 1 && !w.post_resized && !first.resized) size = picture;

  info.add("Steps", setting(graph, sampler, {"steps"}));
  info.add("Sampler", setting(graph, sampler, {"sampler_name"}));
  info.add("Schedule type", setting(graph, sampler, {"scheduler"}));
  info.add("CFG scale", setting(graph, sampler, {"cfg"}));
  info.add("Seed", setting(graph, sampler, {"seed", "noise_seed"}));
  if (size.known()) info.add("Size", size_text(size));
  add_model(graph, sampler, info);
  add_clip_skip(graph, encoder, info);

  if (w.passes.size() >= 2) {
    const Pass& hires = w.passes[1];
    Size to = hires.size;
    if (!to.known() && w.passes.size() == 2 && !w.post_resized) to = picture;
    double ratio = size.known() && to.known() ? to.width / size.width : 0;
    if (hires.upscale_by > 0) {
      info.add("Hires upscale", number_text(hires.upscale_by));
    } else if (ratio > 0 && std::fabs(to.height / size.height - ratio) < 1e-3) {
      info.add("Hires upscale", number_text(std::round(ratio * 1e4) / 1e4));
    } else if (to.known()) {
      info.add("Hires resize", size_text(to));
    }
    info.add("Hires steps", setting(graph, *hires.sampler, {"steps"}));
    info.add("Hires upscaler", hires.resize.upscaler);
    std::string hires_sampler = scalar_text(setting(graph, *hires.sampler, {"sampler_name"}));
    if (hires_sampler != scalar_text(setting(graph, sampler, {"sampler_name"}))) {
      info.add("Hires sampler", hires_sampler);
    }
    info.add("Denoising strength", number_text(denoise_of(graph, *hires.sampler)));
  } else {
    double denoise = denoise_of(graph, sampler);
    if (denoise < 1) info.add("Denoising strength", number_text(denoise));
    // A loaded picture upscaled and sampled again: the upscale is the hires of that picture.
    if (first.from_picture && first.resize.by_model) {
      info.add("Hires upscaler", first.resize.upscaler);
      info.add("Hires steps", setting(graph, sampler, {"steps"}));
    }
  }

  if (w.post_resized && w.post.by_model) {
    const Pass& last = w.passes.back();
    Size sampled = w.passes.size() == 1 ? size : last.size;
    Size final_size = w.final_size.known() ? w.final_size : picture;
    info.add("Postprocess upscaler", w.post.upscaler);
    if (sampled.known() && final_size.known()) {
      info.add("Postprocess upscale by",
               number_text(std::round(final_size.width / sampled.width * 1e4) / 1e4));
    }
  }
  return info;
}

std::string comfyui_infotext(std::string_view prompt_graph, int picture_width, int picture_height) {
  json nodes;
  if (!parse_json(prompt_graph, nodes)) return {};
  return comfyui_read(nodes, picture_width, picture_height).str();
}

}  // namespace tlv::server::meta
