// SwarmUI's JSON `parameters` ({"sui_image_params": {...}, "sui_extra_data": {...}}) to
// infotext.
#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {

std::string swarmui_infotext(const nlohmann::json& parameters) {
  const nlohmann::json& p = member(parameters, "sui_image_params");
  if (!p.is_object()) return {};
  Infotext info;
  info.positive = scalar_text(member(p, "prompt"));
  info.negative = scalar_text(member(p, "negativeprompt"));
  // LoRA names and their weights are two parallel lists.
  const nlohmann::json& loras = member(p, "loras");
  const nlohmann::json& weights = member(p, "loraweights");
  if (loras.is_array()) {
    for (std::size_t i = 0; i < loras.size(); ++i) {
      if (!loras[i].is_string()) continue;
      nlohmann::json weight =
          weights.is_array() && i < weights.size() ? weights[i] : nlohmann::json();
      info.add_lora(loras[i].get<std::string>(), weight);
    }
  }
  info.add("Steps", member(p, "steps"));
  info.add("Sampler", member(p, "sampler"));
  info.add("Schedule type", member(p, "scheduler"));
  info.add("CFG scale", member(p, "cfgscale"));
  info.add("Seed", member(p, "seed"));
  info.add_size(scalar_text(member(p, "width")), scalar_text(member(p, "height")));
  info.add("Model", model_stem(scalar_text(member(p, "model"))));
  // Stop at layer -2 is the web UI's clip skip 2.
  if (const nlohmann::json& layer = member(p, "clipstopatlayer");
      layer.is_number_integer() && layer.get<long long>() < -1) {
    info.add("Clip skip", std::to_string(-layer.get<long long>()));
  }
  info.add("Denoising strength", member(p, "initimagecreativity"));
  // The refiner run as an upscale of the result is the web UI's hires fix.
  if (const nlohmann::json& upscale = member(p, "refinerupscale"); !upscale.is_null()) {
    info.add("Hires upscale", upscale);
    info.add("Hires upscaler", member(p, "refinerupscalemethod"));
    info.add("Hires steps", member(p, "refinersteps"));
    info.add("Hires checkpoint", model_stem(scalar_text(member(p, "refinermodel"))));
    if (member(p, "initimagecreativity").is_null()) {
      info.add("Denoising strength", member(p, "refinercontrolpercentage"));
    }
  }
  info.add("Version", member(p, "swarm_version"));
  return info.str();
}

}  // namespace tlv::server::meta
