// Vocabularies and the assembly of one infotext (see infotext.h).
#include "infotext.h"

#include <array>
#include <sstream>
#include <string_view>
#include <vector>

namespace tlv::bench {
namespace {

using Words = std::vector<std::string_view>;

// Builds the text block that describes one picture: a prompt, a negative prompt and a line of
// parameters. make_infotext runs top to bottom on the caller's generator, taking words through
// pick, yes-or-no decisions through chance and prompt markup through decorate. The sequence of
// draws is part of the result: lengthening a list or adding a draw changes the text, and also
// whatever the caller draws afterwards. The word lists are only read, so threads with their own
// generators can work side by side.
const Words kQuality = {"masterpiece",
                        "best quality",
                        "ultra detailed",
                        "highres",
                        "8k",
                        "absurdres",
                        "sharp focus",
                        "intricate details",
                        "photorealistic",
                        "award winning photo",
                        "professional lighting",
                        "cinematic"};
const Words kSubjects = {"1girl",
                         "1boy",
                         "solo",
                         "portrait of an old sailor",
                         "a red fox",
                         "a lighthouse on a cliff",
                         "a cyberpunk street",
                         "a duck",
                         "a castle",
                         "a mountain lake",
                         "a robot",
                         "a samurai",
                         "a cat sitting on a windowsill",
                         "an astronaut",
                         "a dragon",
                         "a bowl of ramen",
                         "a vintage car",
                         "a witch",
                         "a knight in armor",
                         "a forest spirit"};
const Words kDetails = {"long hair",
                        "short hair",
                        "blue eyes",
                        "green eyes",
                        "smile",
                        "looking at viewer",
                        "upper body",
                        "full body",
                        "wind",
                        "rain",
                        "snow",
                        "cherry blossoms",
                        "night sky",
                        "stars",
                        "sunset",
                        "golden hour",
                        "fog",
                        "reflections",
                        "neon lights",
                        "city lights",
                        "bokeh",
                        "depth of field",
                        "volumetric lighting",
                        "rim light",
                        "soft shadows",
                        "dramatic sky",
                        "clouds",
                        "ocean",
                        "waves",
                        "flowers",
                        "detailed skin",
                        "freckles",
                        "hat",
                        "scarf",
                        "jacket",
                        "armor",
                        "glowing eyes",
                        "ruins",
                        "moss",
                        "ivy",
                        "lanterns",
                        "steam",
                        "dust particles",
                        "motion blur",
                        "wide shot",
                        "close-up",
                        "from above",
                        "from below",
                        "dutch angle",
                        "symmetrical",
                        "bright colors",
                        "muted colors",
                        "monochrome background",
                        "white background",
                        "simple background",
                        "indoors",
                        "outdoors"};
const Words kStyles = {"oil painting",
                       "watercolor",
                       "anime style",
                       "concept art",
                       "digital painting",
                       "film grain",
                       "35mm photo",
                       "studio ghibli style",
                       "art nouveau",
                       "ukiyo-e",
                       "pixel art",
                       "low poly",
                       "octane render",
                       "unreal engine",
                       "trending on artstation",
                       "by greg rutkowski",
                       "by alphonse mucha",
                       "kodak portra 400",
                       "fujifilm",
                       "polaroid"};
const Words kNegative = {
    "lowres",          "bad anatomy",      "bad hands",      "text",       "error",
    "missing fingers", "extra digit",      "fewer digits",   "cropped",    "worst quality",
    "low quality",     "normal quality",   "jpeg artifacts", "signature",  "watermark",
    "username",        "blurry",           "deformed",       "disfigured", "mutation",
    "extra limbs",     "monochrome",       "ugly",           "duplicate",  "morbid",
    "out of frame",    "poorly drawn face"};
const Words kLoras = {
    "add_detail",          "epiNoiseoffset_v2", "LowRA",         "more_details", "film_grain_v1",
    "ghibli_style_offset", "detailed_eyes",     "lcm_lora_sd15", "pixel_art_xl", "hipoly_3d"};
const Words kLycos = {"locon_cinematic", "loha_watercolor", "lokr_inkpunk"};
const Words kSamplers = {"Euler a",
                         "DPM++ 2M Karras",
                         "DPM++ SDE Karras",
                         "UniPC",
                         "DDIM",
                         "DPM++ 2M SDE Karras",
                         "Euler",
                         "Heun",
                         "LMS"};
const Words kModels = {"realisticVisionV51_v51VAE",
                       "dreamshaper_8",
                       "sd_xl_base_1.0",
                       "revAnimated_v122",
                       "juggernautXL_v9",
                       "anythingV5_PrtRE",
                       "deliberate_v3",
                       "epicrealism_naturalSinRC1VAE"};
const Words kUpscalers = {"R-ESRGAN 4x+", "4x-UltraSharp", "Latent", "SwinIR_4x", "ESRGAN_4x"};

// Both bounds of the distribution are inclusive, hence the minus one; an empty list would make it
// wrap around, so every list needs at least one word. Words are not used up, so repeated calls can
// return the same one. The view points into a string literal and stays valid for the whole run.
template <class Rng>
std::string_view pick(Rng& rng, const Words& words) {
  return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
}

// Takes its draw whatever the outcome, so the answer alone does not shift later draws; only what
// the caller does with it can.
template <class Rng>
bool chance(Rng& rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

// One prompt term as people write them: plain, weighted, or in emphasis brackets.
template <class Rng>
std::string decorate(Rng& rng, std::string_view term) {
  // One roll is cut into bands: 15% weighted, 7% double parentheses, 4% square brackets and the
  // remaining 74% plain. A roll of 0.2 turns fog into ((fog)).
  double r = std::uniform_real_distribution<double>(0, 1)(rng);
  std::ostringstream out;
  if (r < 0.15) {
    // Draws whole tenths and divides, which gives weights from 0.5 to 1.5: 12 becomes (fog:1.2),
    // and 10 prints as (fog:1). Only this branch takes a second draw.
    out << "(" << term << ":" << (std::uniform_int_distribution<int>(5, 15)(rng) / 10.0) << ")";
  } else if (r < 0.22) {
    out << "((" << term << "))";
  } else if (r < 0.26) {
    out << "[" << term << "]";
  } else {
    out << term;
  }
  return out.str();
}

}  // namespace

Infotext make_infotext(std::mt19937_64& rng, int width, int height) {
  std::vector<std::string> terms;
  // Sets the length of the prompt but is not the exact number of terms. With 30, the three quality
  // words and the subject are filled up to 27, and the closing style makes 28; the range is
  // therefore 28 to 58.
  const int count = std::uniform_int_distribution<int>(30, 60)(rng);
  for (int i = 0; i < 3; ++i) terms.push_back(decorate(rng, pick(rng, kQuality)));
  terms.push_back(decorate(rng, pick(rng, kSubjects)));
  // The chance call is an argument of pick, so the list is chosen before the word is drawn:
  // details four times in five, styles otherwise. The cast keeps the comparison signed, like
  // count.
  while (static_cast<int>(terms.size()) < count - 3)
    terms.push_back(decorate(rng, pick(rng, chance(rng, 0.8) ? kDetails : kStyles)));
  // The closing style is left plain, so it takes one draw and no decoration roll.
  terms.push_back(std::string(pick(rng, kStyles)));

  std::ostringstream prompt;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    // Every gap between terms rolls for its separator, and BREAK replaces the comma rather than
    // joining it.
    if (i) prompt << (chance(rng, 0.03) ? " BREAK " : ", ");
    prompt << terms[i];
  }
  const int loras = std::uniform_int_distribution<int>(0, 2)(rng);
  // The name is drawn before the weight, because C++17 evaluates chained << operands from left to
  // right. Weights run from 0.3 to 1 in tenths, and two tags may name the same entry.
  for (int i = 0; i < loras; ++i)
    prompt << ", <lora:" << pick(rng, kLoras) << ":"
           << std::uniform_int_distribution<int>(3, 10)(rng) / 10.0 << ">";
  if (chance(rng, 0.1)) prompt << ", <lyco:" << pick(rng, kLycos) << ":0.7>";
  // Some prompts run over several lines.
  std::string text = prompt.str();
  // The extra line comes after the tags, so a reader of the text has to expect prompt lines up to
  // "Negative prompt:" and not just one.
  if (chance(rng, 0.1)) text += "\n" + std::string(pick(rng, kStyles));

  std::ostringstream negative;
  const int negatives = std::uniform_int_distribution<int>(5, 15)(rng);
  // The separator goes in front of every word but the first, so no comma trails. Words can repeat
  // here too.
  for (int i = 0; i < negatives; ++i) negative << (i ? ", " : "") << pick(rng, kNegative);

  // Kept in a variable because the hash and the name further down must belong to the same model.
  const std::string_view model = pick(rng, kModels);
  std::ostringstream params;
  // CFG scale is drawn in halves, so 15 prints as 7.5 and the range is 4 to 12. The seed is a draw
  // of its own, unrelated to the number in the file name. The hash is cut to 40 bits, at most ten
  // hex digits without padding, and comes from std::hash, so it can differ between standard
  // libraries. std::dec ends the hex mode, which would otherwise stick to the stream.
  params << "Steps: " << std::uniform_int_distribution<int>(15, 50)(rng)
         << ", Sampler: " << pick(rng, kSamplers)
         << ", CFG scale: " << std::uniform_int_distribution<int>(8, 24)(rng) / 2.0
         << ", Seed: " << std::uniform_int_distribution<std::uint32_t>()(rng) << ", Size: " << width
         << "x" << height << ", Model hash: " << std::hex
         << (std::hash<std::string_view>{}(model)&0xffffffffffULL) << std::dec
         << ", Model: " << model;
  // Both outcomes are valid parameter lines; only the longer one takes a draw for the upscaler.
  if (chance(rng, 0.2))
    params << ", Denoising strength: 0.45, Hires upscale: 2, Hires upscaler: "
           << pick(rng, kUpscalers);
  params << ", Version: v1.7.0";

  Infotext info;
  // The parameters contain no line break, so they always form the last line of the text, however
  // many lines the prompt has.
  info.text = text + "\nNegative prompt: " + negative.str() + "\n" + params.str();
  info.width = width;
  info.height = height;
  return info;
}

}  // namespace tlv::bench
