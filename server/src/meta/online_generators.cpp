// The JSON of online generators and app front ends that is neither a graph nor the web UI's
// text: TensorArt's `generation_data` and Civitai's `extraMetadata` (camel-case keys), and the
// `parameters` JSON of Hugging Face Space apps (snake-case keys, size as "1024 x 1024").
#include "comfyui_graph.h"
#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {
namespace {

using nlohmann::json;

//! A seed written as a number or a text; "-1" (pick one at random) says nothing.
std::string seed_text(const json& seed) {
  std::string text = scalar_text(seed);
  return text == "-1" ? std::string() : text;
}

}  // namespace

bool is_online_generator_json(const json& j) {
  return member(j, "prompt").is_string() &&
         (j.contains("cfgScale") || j.contains("baseModel") || j.contains("ksamplerName") ||
          j.contains("negativePrompt"));
}

std::string online_generator_infotext(const json& j) {
  if (!is_online_generator_json(j)) return {};
  Infotext info;
  info.positive = scalar_text(member(j, "prompt"));
  info.negative = scalar_text(member(j, "negativePrompt"));
  info.add("Steps", member(j, "steps"));
  const json& sampler = member(j, "ksamplerName");
  info.add("Sampler", sampler.is_null() ? member(j, "sampler") : sampler);
  info.add("Schedule type", member(j, "schedule"));
  info.add("CFG scale", member(j, "cfgScale"));
  info.add("Seed", seed_text(member(j, "seed")));
  info.add_size(scalar_text(member(j, "width")), scalar_text(member(j, "height")));
  const json& model = member(j, "baseModel");
  info.add("Model hash", member(model, "hash"));
  info.add("Model", model.is_object() ? member(model, "modelFileName") : json());
  if (const json& skip = member(j, "clipSkip"); skip.is_number() && skip.get<double>() > 1) {
    info.add("Clip skip", skip);
  }
  info.add("Denoising strength", member(j, "denoise"));
  return info.str();
}

bool is_hf_space_json(const json& j) {
  return member(j, "prompt").is_string() &&
         (j.contains("num_inference_steps") || j.contains("guidance_scale"));
}

std::string hf_space_infotext(const json& j) {
  if (!is_hf_space_json(j)) return {};
  Infotext info;
  info.positive = scalar_text(member(j, "prompt"));
  info.negative = scalar_text(member(j, "negative_prompt"));
  info.add("Steps", member(j, "num_inference_steps"));
  info.add("Sampler", member(j, "sampler"));
  info.add("CFG scale", member(j, "guidance_scale"));
  info.add("Seed", seed_text(member(j, "seed")));
  int width = 0, height = 0;
  if (comfy::parse_size_text(scalar_text(member(j, "resolution")), width, height)) {
    info.add("Size", std::to_string(width) + "x" + std::to_string(height));
  } else {
    info.add_size(scalar_text(member(j, "width")), scalar_text(member(j, "height")));
  }
  info.add("Model hash", member(j, "Model hash"));
  info.add("Model", member(j, "Model"));
  // An upscale pass, when the app ran one: {"upscale_by": 1.5, "upscaler_strength": 0.55, ...}.
  if (const json& upscale = member(j, "use_upscaler"); upscale.is_object()) {
    info.add("Hires upscale", member(upscale, "upscale_by"));
    info.add("Hires upscaler", member(upscale, "upscale_method"));
    info.add("Denoising strength", member(upscale, "upscaler_strength"));
  }
  return info.str();
}

}  // namespace tlv::server::meta
