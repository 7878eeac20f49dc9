// The web UI's infotext form, built by the readers of the other generators' data:
//   <prompt lines>
//   Negative prompt: <negative prompt>
//   Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1, Size: 512x512, Model: name[, ...]
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tlv::server::meta {

class Infotext {
 public:
  std::string positive;
  std::string negative;

  //! Appends "key: value" to the parameter line; empty values are left out. Values holding a
  //! comma, colon or line break are written as a JSON string, as the web UI does.
  void add(std::string_view key, std::string_view value);
  void add(std::string_view key, const std::string& value) { add(key, std::string_view(value)); }
  void add(std::string_view key, const char* value) { add(key, std::string_view(value)); }
  void add(std::string_view key, const nlohmann::json& value);
  //! Appends "Size: WxH"; left out unless both sides are given.
  void add_size(std::string_view width, std::string_view height);
  //! Appends `<lora:name:weight>` to the prompt, the form the web UI and the index understand.
  void add_lora(std::string_view name, const nlohmann::json& weight);

  //! The value of a parameter as added (without quotes); nullptr when there is none.
  const std::string* find(std::string_view key) const;
  //! Replaces the value of a parameter in place, or appends it; an empty value removes it.
  void set(std::string_view key, std::string_view value);
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }

  bool empty() const { return positive.empty() && negative.empty() && params_.empty(); }
  std::string str() const;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

//! The `key: value` pairs of a parameters line ("Steps: 20, Sampler: Euler a, ...") in their
//! order; quoted values come back without their quotes and escapes, pairs without a key are
//! left out.
std::vector<std::pair<std::string, std::string>> parse_parameter_line(std::string_view line);

//! The web UI's infotext split into prompt, negative prompt and parameters (quoted values
//! come back without their quotes). Text with no parameters line is all prompt.
Infotext parse_infotext(std::string_view text);

//! A JSON scalar as text: strings as they are, integers exactly, other numbers with up to six
//! significant digits (0.8700000000000001 -> "0.87"), booleans as true/false; else "".
std::string scalar_text(const nlohmann::json& value);

//! A model file name without folders and extension ("sd/v1-5.safetensors" -> "v1-5").
std::string model_stem(std::string_view file_name);

//! Parses a JSON text into `out`; false for invalid JSON or nesting deeper than kMaxJsonDepth
//! (checked before parsing, so hostile nesting costs one linear scan). Never throws.
bool parse_json(std::string_view text, nlohmann::json& out);

//! The member `key` of an object, or a null value when there is none.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

}  // namespace tlv::server::meta
