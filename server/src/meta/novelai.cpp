// NovelAI's PNG texts to infotext: `Description` holds the prompt, `Comment` a JSON object of
// the settings (`uc` is the negative prompt), `Source` names the model.
#include "generators.h"
#include "infotext.h"

namespace tlv::server::meta {
namespace {

//! Version 4's character prompts, each with its own negative prompt and place in the picture.
//! The web UI has no such keys: "Character 1 prompt: ...", "Character 1 negative prompt: ...",
//! "Character 1 center: x, y".
void add_characters(const nlohmann::json& settings, Infotext& info) {
  const nlohmann::json& chars =
      member(member(member(settings, "v4_prompt"), "caption"), "char_captions");
  const nlohmann::json& negatives =
      member(member(member(settings, "v4_negative_prompt"), "caption"), "char_captions");
  if (!chars.is_array()) return;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    std::string label = "Character " + std::to_string(i + 1);
    info.add(label + " prompt", member(chars[i], "char_caption"));
    if (negatives.is_array() && i < negatives.size()) {
      info.add(label + " negative prompt", member(negatives[i], "char_caption"));
    }
    const nlohmann::json& centers = member(chars[i], "centers");
    if (centers.is_array() && !centers.empty()) {
      std::string x = scalar_text(member(centers[0], "x")),
                  y = scalar_text(member(centers[0], "y"));
      if (!x.empty() && !y.empty()) info.add(label + " center", x + ", " + y);
    }
  }
}

}  // namespace

std::string novelai_infotext(std::string_view description, std::string_view comment,
                             std::string_view source) {
  nlohmann::json settings;
  if (!parse_json(comment, settings) || !settings.is_object()) return {};
  if (!settings.contains("steps") && !settings.contains("uc")) return {};

  Infotext info;
  // Some writers put NUL bytes before the prompt.
  while (description.starts_with('\0')) description.remove_prefix(1);
  info.positive = std::string(description);
  if (info.positive.empty()) info.positive = scalar_text(member(settings, "prompt"));
  // Version 4 keeps the prompts in caption objects.
  if (info.positive.empty()) {
    info.positive =
        scalar_text(member(member(member(settings, "v4_prompt"), "caption"), "base_caption"));
  }
  info.negative = scalar_text(member(settings, "uc"));
  if (info.negative.empty()) {
    info.negative = scalar_text(
        member(member(member(settings, "v4_negative_prompt"), "caption"), "base_caption"));
  }
  info.add("Steps", member(settings, "steps"));
  info.add("Sampler", member(settings, "sampler"));
  info.add("Schedule type", member(settings, "noise_schedule"));
  info.add("CFG scale", member(settings, "scale"));
  info.add("Seed", member(settings, "seed"));
  info.add_size(scalar_text(member(settings, "width")), scalar_text(member(settings, "height")));
  info.add("Model", source);
  add_characters(settings, info);
  return info.str();
}

}  // namespace tlv::server::meta
