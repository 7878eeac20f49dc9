// Reading ComfyUI's API graph: node ids mapped to {class_type, inputs}, where an input is a
// value or a link [node id, output index]. The helpers resolve an input the way a person
// reading the graph would: through switch, primitive, reroute and text-joining nodes, whatever
// a custom node names its widgets. Used by the ComfyUI reader (comfyui.cpp).
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::server::meta::comfy {

using nlohmann::json;

//! What a node does on the way from the saved picture back to the first sampling pass.
enum class Role {
  kSampler,        // samples a latent (KSampler, KSamplerAdvanced, SamplerCustom, ...)
  kTiledUpscaler,  // upscales a picture and samples it again in tiles (UltimateSDUpscale)
  kDecode,         // latent to pixels (VAEDecode, VAEDecodeTiled)
  kEncode,         // pixels to latent (VAEEncode, VAEEncodeForInpaint)
  kModelUpscale,   // pixels through an upscale model (ImageUpscaleWithModel)
  kScale,          // pixels or latent resized (ImageScale, ImageScaleBy, LatentUpscale, ...)
  kEmptyLatent,    // the starting latent of a given size (EmptyLatentImage and its kin)
  kLoadImage,      // a picture loaded from disk (img2img)
  kOther,
};

class Graph {
 public:
  //! `nodes` must outlive the graph.
  explicit Graph(const json& nodes) : nodes_(nodes) {}

  const json& nodes() const { return nodes_; }

  static bool is_link(const json& value);
  //! The node a link points to (nullptr when it is no link or names no node).
  const json* target(const json& link) const;
  //! As target, then through switch and reroute nodes to the node they pass on.
  const json* resolve(const json& link) const;

  static const json& inputs(const json& node);
  //! The input `key` of a node; a null value when it has none.
  static const json& input(const json& node, std::string_view key);
  static std::string class_type(const json& node);

  //! The role of a node, and the input that leads on towards the first pass ("" for none).
  static Role role(const json& node, std::string_view* next_input = nullptr);

  //! A scalar input: the value itself, or what the node it links to holds (a primitive, seed
  //! or switch node). Null when there is none.
  json scalar(const json& node, std::initializer_list<std::string_view> keys) const;
  //! A number input as double; `fallback` when there is none.
  double number(const json& node, std::initializer_list<std::string_view> keys,
                double fallback = 0) const;

  //! A text input: a string, or the text the nodes it links to make (text, primitive,
  //! concatenate and switch nodes). "" when there is none.
  std::string text(const json& value) const;

  //! The prompt texts that reach a conditioning link, each once, in graph order. `encoder` is
  //! set to the first node that held a text (the one whose `clip` input gives the clip skip).
  std::vector<std::string> conditioning_texts(const json& link, std::string_view branch,
                                              const json** encoder) const;

 private:
  //! The input a switch node passes on, or nullptr when the node is no switch.
  const json* switched_input(const json& node) const;
  std::string node_text(const json& node, int depth) const;
  std::string text_at(const json& value, int depth) const;
  void collect(const json& link, std::string_view branch, std::vector<std::string>& out,
               const json** encoder, int& budget) const;

  const json& nodes_;
};

//! Width and height from a text such as "1216 x 832 (landscape)" or "1024x1024"; false when
//! the text holds no such pair.
bool parse_size_text(std::string_view text, int& width, int& height);

}  // namespace tlv::server::meta::comfy
