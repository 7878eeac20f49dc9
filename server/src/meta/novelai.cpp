// NovelAI's PNG texts to infotext: `Description` holds the prompt, `Comment` a JSON object of
// the settings (`uc` is the negative prompt), `Source` names the model.
#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {

std::string novelai_infotext(std::string_view description, std::string_view comment,
                             std::string_view source) {
  nlohmann::json settings;
  if (!parse_json(comment, settings) || !settings.is_object()) return {};
  if (!settings.contains("steps") && !settings.contains("uc")) return {};

  Infotext info;
  info.positive = std::string(description);
  if (info.positive.empty()) info.positive = scalar_text(member(settings, "prompt"));
  // Version 4 keeps the prompts in caption objects.
  if (info.positive.empty()) {
    info.positive = scalar_text(member(member(member(settings, "v4_prompt"), "caption"),
                                       "base_caption"));
  }
  info.negative = scalar_text(member(settings, "uc"));
  if (info.negative.empty()) {
    info.negative = scalar_text(member(member(member(settings, "v4_negative_prompt"), "caption"),
                                       "base_caption"));
  }
  info.add("Steps", member(settings, "steps"));
  info.add("Sampler", member(settings, "sampler"));
  info.add("Schedule type", member(settings, "noise_schedule"));
  info.add("CFG scale", member(settings, "scale"));
  info.add("Seed", member(settings, "seed"));
  info.add_size(scalar_text(member(settings, "width")), scalar_text(member(settings, "height")));
  info.add("Model", source);
  return info.str();
}

}  // namespace tlv::server::meta
