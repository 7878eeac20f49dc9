// Readers of the generators' own metadata forms, each turning one into infotext (infotext.h).
// Each returns "" when the data is not of its form. Called by the probe (geninfo.cpp).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tlv::server::meta {

//! ComfyUI's API graph (the PNG text `prompt`): the sampler's prompts, model, LoRAs and size.
std::string comfyui_infotext(std::string_view prompt_graph);

//! NovelAI: `Description` is the prompt, `Comment` the JSON of the settings, `Source` the model.
std::string novelai_infotext(std::string_view description, std::string_view comment,
                             std::string_view source);

//! InvokeAI 3 and later: the `invokeai_metadata` JSON.
std::string invokeai_infotext(std::string_view metadata);
//! InvokeAI 2: the `sd-metadata` JSON.
std::string invokeai_v2_infotext(std::string_view sd_metadata);
//! InvokeAI's legacy `Dream` text: "prompt" -s 50 -S 42 -W 512 -H 768 -C 7.5 -A k_lms
std::string dream_infotext(std::string_view dream);

//! Fooocus: `parameters` holding JSON (metadata scheme "fooocus").
std::string fooocus_infotext(const nlohmann::json& parameters);
//! SwarmUI: `parameters` holding JSON with `sui_image_params`.
std::string swarmui_infotext(const nlohmann::json& parameters);

//! InvokeAI 2 and Dream write the negative prompt in square brackets inside the prompt:
//! "a cat [blurry, dark]" -> {"a cat", "blurry, dark"}.
std::pair<std::string, std::string> split_bracketed_negative(std::string_view prompt);

}  // namespace tlv::server::meta
