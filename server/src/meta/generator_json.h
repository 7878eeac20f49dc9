// The router from a picture's text (a PNG text chunk, an EXIF field, stealth data) to the
// generator reader that knows its form. Called by the probe (geninfo.cpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tlv::server::meta {

//! What the probe knows of the picture besides the text.
struct PictureHints {
  bool fooocus = false;  // a `fooocus_scheme` text chunk says "fooocus"
  int width = 0;         // the header's size; stands in where a graph gives none
  int height = 0;
};

//! True for a ComfyUI API graph: an object of nodes {class_type, inputs}.
bool is_comfyui_graph(const nlohmann::json& value);

//! The infotext of a generator's JSON; "" when no reader knows the form.
std::string infotext_from_json(const nlohmann::json& data, const PictureHints& hints);

//! Infotext as found, or the infotext of the JSON the text holds (after a "Prompt:" label
//! where a save node writes one). JSON no reader knows gives "", and so does text that is no
//! JSON when `json_only` (a field that holds nothing else, such as EXIF Make).
std::string infotext_from_text(std::string_view text, const PictureHints& hints,
                               bool json_only = false);

}  // namespace tlv::server::meta
