// The ComfyUI graph helpers (see comfyui_graph.h). Nodes are recognised by the inputs they
// have, not by their class names: custom nodes reuse the built-in input names, so one table of
// input shapes covers them. Every walk is bounded by kMaxGraphSteps.
#include "comfyui_graph.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "caps.h"
#include "infotext.h"

namespace tlv::server::meta::comfy {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool icontains(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         }) != text.end();
}

//! The input whose name is `key`, ignoring case ("Text" and "text" are the same widget).
const json& input_ci(const json& inputs, std::string_view key) {
  static const json kNull;
  if (!inputs.is_object()) return kNull;
  if (auto it = inputs.find(key); it != inputs.end()) return *it;
  for (const auto& [name, value] : inputs.items()) {
    if (iequals(name, key)) return value;
  }
  return kNull;
}

// One row of the role table: a node plays `role` when each of `links` is a link and at least
// one of `any_of` is present (as a value or a link); `next` leads on towards the first pass.
struct RoleRule {
  Role role;
  std::string_view next;
  std::array<std::string_view, 2> links;
  std::array<std::string_view, 4> any_of;
};

constexpr RoleRule kRoles[] = {
    {Role::kSampler, "latent_image", {"latent_image"}, {"positive", "guider"}},
    {Role::kTiledUpscaler, "image", {"image", "positive"}, {"upscale_by"}},
    {Role::kDecode, "samples", {"samples", "vae"}, {}},
    {Role::kEncode, "pixels", {"pixels", "vae"}, {}},
    {Role::kModelUpscale, "image", {"upscale_model", "image"}, {}},
    {Role::kScale, "image", {"image"}, {"width", "scale_by", "megapixels", "upscale_method"}},
    {Role::kScale, "samples", {"samples"}, {"width", "scale_by", "upscale_method"}},
    {Role::kEmptyLatent, "", {}, {"width", "resolution", "dimensions"}},
};

// The names custom nodes give a text widget, the most specific first: a wildcard node's
// `populated_text` is the text it made from its `wildcard_text`.
constexpr std::string_view kTextWidgets[] = {"populated_text", "text",   "prompt", "string",
                                             "value",          "text_g", "text_l", "wildcard_text"};

// Text inputs of an encoder, in groups; the first non-empty text of each group is taken.
constexpr std::array<std::array<std::string_view, 2>, 7> kEncoderTexts = {{
    {"populated_text", "wildcard_text"},
    {"text", ""},
    {"text_g", ""},
    {"text_l", ""},
    {"clip_l", ""},
    {"t5xxl", ""},
    {"prompt", ""},
}};

// Inputs of a switch node that choose by number (input1, text_2, any_03 ...) or by a boolean
// (on_true / on_false). Looked up as written: every node on every walk is asked.
constexpr std::string_view kNumberSelectors[] = {"select", "index", "selected", "selector",
                                                 "choice", "input", "Input"};
constexpr std::string_view kBooleanSelectors[] = {"boolean", "switch",  "condition",
                                                  "bool",    "enabled", "toggle"};

//! The number a name ends in ("input02" -> 2), or -1.
long long trailing_number(std::string_view name) {
  std::size_t end = name.size(), begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  if (begin == end || end - begin > 9) return -1;
  long long n = 0;
  std::from_chars(name.data() + begin, name.data() + end, n);
  return n;
}

//! Order of a part of a joining node: "text_a" 0, "string_b" 1, "text1" 1, "text10" 10; -1
//! when the name is no part ("delimiter", "clean_whitespace").
long long part_rank(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = lower;
  if (rest.starts_with("string")) {
    rest.remove_prefix(6);
  } else if (rest.starts_with("text")) {
    rest.remove_prefix(4);
  } else {
    return -1;
  }
  if (rest.starts_with('_')) rest.remove_prefix(1);
  if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') return rest[0] - 'a';
  if (!rest.empty() &&
      std::all_of(rest.begin(), rest.end(), [](char c) { return std::isdigit(c); })) {
    return trailing_number(rest);
  }
  return -1;
}

}  // namespace

bool parse_size_text(std::string_view text, int& width, int& height) {
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    int w = 0, h = 0;
    auto [p, error] = std::from_chars(text.data() + i, end, w);
    i = static_cast<std::size_t>(p - text.data());
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (rest.starts_with('x') || rest.starts_with('X') || rest.starts_with('*')) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("\xC3\x97")) {  // the multiplication sign
      rest.remove_prefix(2);
    } else {
      continue;
    }
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    auto [q, error_h] = std::from_chars(rest.data(), end, h);
    if (error == std::errc() && error_h == std::errc() && w > 0 && h > 0) {
      width = w;
      height = h;
      return true;
    }
  }
  return false;
}

bool Graph::is_link(const json& value) {
  return value.is_array() && value.size() == 2 &&
         (value[0].is_string() || value[0].is_number_integer()) && value[1].is_number_integer();
}

const json* Graph::target(const json& link) const {
  if (!is_link(link)) return nullptr;
  std::string id = link[0].is_string() ? link[0].get<std::string>() : scalar_text(link[0]);
  auto it = nodes_.find(id);
  if (it == nodes_.end() || !it->is_object()) return nullptr;
  return &*it;
}

const json* Graph::resolve(const json& link) const {
  const json* node = target(link);
  for (int step = 0; node != nullptr && step < kMaxGraphSteps; ++step) {
    const json* chosen = switched_input(*node);
    if (chosen == nullptr) return node;
    node = target(*chosen);
  }
  return node;
}

const json& Graph::inputs(const json& node) { return member(node, "inputs"); }

const json& Graph::input(const json& node, std::string_view key) {
  return member(inputs(node), key);
}

std::string Graph::class_type(const json& node) { return scalar_text(member(node, "class_type")); }

Role Graph::role(const json& node, std::string_view* next_input) {
  const json& in = inputs(node);
  if (!in.is_object()) return Role::kOther;
  for (const RoleRule& rule : kRoles) {
    bool links = std::all_of(rule.links.begin(), rule.links.end(), [&](std::string_view key) {
      return key.empty() || is_link(member(in, key));
    });
    bool any = rule.any_of[0].empty() ||
               std::any_of(rule.any_of.begin(), rule.any_of.end(),
                           [&](std::string_view key) { return !key.empty() && in.contains(key); });
    if (links && any) {
      if (next_input != nullptr) *next_input = rule.next;
      return rule.role;
    }
  }
  if (const json& image = member(in, "image"); image.is_string()) return Role::kLoadImage;
  if (next_input != nullptr) *next_input = "";
  return Role::kOther;
}

const json* Graph::switched_input(const json& node) const {
  const json& in = inputs(node);
  if (!in.is_object()) return nullptr;
  for (std::string_view selector : kNumberSelectors) {
    const json& chosen = member(in, selector);
    if (chosen.is_null()) continue;
    json number = chosen.is_number_integer() ? chosen : scalar(node, {selector});
    if (!number.is_number_integer()) continue;
    long long n = number.get<long long>();
    for (const auto& [key, value] : in.items()) {
      if (!iequals(key, selector) && trailing_number(key) == n) return &value;
    }
  }
  for (std::string_view selector : kBooleanSelectors) {
    const json& chosen = member(in, selector);
    if (chosen.is_null()) continue;
    json flag = chosen.is_boolean() ? chosen : scalar(node, {selector});
    if (!flag.is_boolean()) continue;
    std::string_view wanted = flag.get<bool>() ? "true" : "false";
    for (const auto& [key, value] : in.items()) {
      if (!iequals(key, selector) && icontains(key, wanted)) return &value;
    }
  }
  return nullptr;
}

json Graph::scalar(const json& node, std::initializer_list<std::string_view> keys) const {
  // The widget names of primitive and seed nodes.
  static constexpr std::string_view kCommon[] = {"value", "seed", "int", "float", "number"};
  for (std::string_view key : keys) {
    const json* value = &input(node, key);
    for (int step = 0; step < kMaxGraphSteps && !value->is_null(); ++step) {
      if (!is_link(*value)) {
        if (value->is_primitive()) return *value;
        break;
      }
      const json* from = target(*value);
      if (from == nullptr) break;
      if (const json* chosen = switched_input(*from)) {
        value = chosen;
        continue;
      }
      const json& in = inputs(*from);
      const json* next = &member(in, key);
      for (std::size_t c = 0; next->is_null() && c < std::size(kCommon); ++c) {
        next = &member(in, kCommon[c]);
      }
      value = next;
    }
  }
  return json();
}

double Graph::number(const json& node, std::initializer_list<std::string_view> keys,
                     double fallback) const {
  json value = scalar(node, keys);
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    double d = 0;
    const std::string& s = value.get_ref<const std::string&>();
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (error == std::errc() && end == s.data() + s.size()) return d;
  }
  return fallback;
}

std::string Graph::text(const json& value) const { return text_at(value, 0); }

std::string Graph::text_at(const json& value, int depth) const {
  if (value.is_string()) return value.get<std::string>();
  if (depth >= kMaxGraphSteps) return {};
  const json* from = target(value);
  return from == nullptr ? std::string() : node_text(*from, depth + 1);
}

std::string Graph::node_text(const json& node, int depth) const {
  if (const json* chosen = switched_input(node)) return text_at(*chosen, depth);
  const json& in = inputs(node);
  if (!in.is_object()) return {};
  for (std::string_view widget : kTextWidgets) {
    const json& value = input_ci(in, widget);
    if (value.is_string() || is_link(value)) {
      std::string t = text_at(value, depth);
      if (!t.empty()) return t;
    }
  }
  // A joining node: text_a + delimiter + text_b ..., the parts in the order of their names.
  std::vector<std::pair<long long, const json*>> parts;
  for (const auto& [key, value] : in.items()) {
    long long rank = part_rank(key);
    if (rank >= 0 && (value.is_string() || is_link(value))) parts.emplace_back(rank, &value);
  }
  if (parts.size() >= 2) {
    std::sort(parts.begin(), parts.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string delimiter = scalar_text(input_ci(in, "delimiter"));
    if (delimiter.empty()) delimiter = scalar_text(input_ci(in, "separator"));
    std::string joined;
    for (const auto& [rank, part] : parts) {
      std::string t = text_at(*part, depth + static_cast<int>(parts.size()));
      if (t.empty()) continue;
      if (!joined.empty()) joined += delimiter;
      joined += t;
    }
    return joined;
  }
  // Any other widget a custom node names after its text.
  for (const auto& [key, value] : in.items()) {
    if ((icontains(key, "text") || icontains(key, "prompt")) &&
        (value.is_string() || is_link(value))) {
      std::string t = text_at(value, depth);
      if (!t.empty()) return t;
    }
  }
  return {};
}

std::vector<std::string> Graph::conditioning_texts(const json& link, std::string_view branch,
                                                   const json** encoder) const {
  std::vector<std::string> out;
  int budget = kMaxGraphSteps;
  collect(link, branch, out, encoder, budget);
  return out;
}

void Graph::collect(const json& link, std::string_view branch, std::vector<std::string>& out,
                    const json** encoder, int& budget) const {
  if (--budget < 0) return;
  const json* node = resolve(link);
  if (node == nullptr) return;
  const json& in = inputs(*node);
  if (!in.is_object()) return;
  auto add = [&](std::string t) {
    std::size_t begin = t.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return;
    // Compared without the ends: SDXL encoders often hold the same text twice.
    std::string core = t.substr(begin, t.find_last_not_of(" \t\r\n") - begin + 1);
    for (const std::string& seen : out) {
      std::size_t b = seen.find_first_not_of(" \t\r\n");
      if (b != std::string::npos &&
          seen.substr(b, seen.find_last_not_of(" \t\r\n") - b + 1) == core) {
        return;
      }
    }
    out.push_back(std::move(t));
  };
  bool found_text = false;
  for (const auto& group : kEncoderTexts) {
    for (std::string_view key : group) {
      if (key.empty()) continue;
      const json& value = input_ci(in, key);
      if (!value.is_string() && !is_link(value)) continue;
      found_text = true;
      std::string t = text(value);
      if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      add(std::move(t));
      break;
    }
  }
  if (found_text) {
    if (encoder != nullptr && *encoder == nullptr) *encoder = node;
    return;
  }
  // ControlNet and guider nodes carry both branches; combine and area nodes only conditioning.
  // Loader nodes that encode the prompt themselves hold it as text under the branch's name.
  if (const json& same = member(in, branch); is_link(same)) {
    collect(same, branch, out, encoder, budget);
    return;
  } else if (same.is_string()) {
    add(same.get<std::string>());
    if (encoder != nullptr && *encoder == nullptr) *encoder = node;
    return;
  }
  for (const auto& [key, value] : in.items()) {
    if (key.starts_with("conditioning") && is_link(value))
      collect(value, branch, out, encoder, budget);
  }
}

}  // namespace tlv::server::meta::comfy
