// Readers of the generators' own metadata forms, each turning one into infotext (infotext.h).
// Each returns "" when the data is not of its form. Called by the probe (geninfo.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "infotext.h"

namespace tlv::server::meta {

//! ComfyUI's API graph (the PNG text `prompt`, or {"prompt": graph, ...}): the first sampling
//! pass behind the saved picture, its hires pass and postprocess upscale, model, LoRAs, clip
//! skip. The picture's header size stands in where the graph gives none (0 when unknown).
Infotext comfyui_read(const nlohmann::json& graph, int picture_width, int picture_height);
std::string comfyui_infotext(std::string_view prompt_graph, int picture_width = 0,
                             int picture_height = 0);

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
bool is_fooocus_json(const nlohmann::json& parameters);
//! SwarmUI: `parameters` holding JSON with `sui_image_params`.
std::string swarmui_infotext(const nlohmann::json& parameters);

//! TensorArt's `generation_data` and Civitai's `extraMetadata` JSON (camel-case keys).
bool is_online_generator_json(const nlohmann::json& data);
std::string online_generator_infotext(const nlohmann::json& data);
//! The `parameters` JSON of Hugging Face Space apps.
bool is_hf_space_json(const nlohmann::json& data);
std::string hf_space_infotext(const nlohmann::json& data);

//! Where a picture holds both an app's own text and a ComfyUI graph, the infotext that holds
//! more of the truth (see server/README.md). Either may be "".
std::string combine_sources(const std::string& text, const std::string& graph);

//! InvokeAI 2 and Dream write the negative prompt in square brackets inside the prompt:
//! "a cat [blurry, dark]" -> {"a cat", "blurry, dark"}.
std::pair<std::string, std::string> split_bracketed_negative(std::string_view prompt);

}  // namespace tlv::server::meta
