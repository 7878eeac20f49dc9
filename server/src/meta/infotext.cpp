// Building the infotext form and the JSON helpers the generator readers share (see infotext.h).
#include "infotext.h"

#include <charconv>
#include <cmath>

#include "caps.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

bool needs_quotes(std::string_view value) {
  return value.find_first_of(",:\n") != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

//! Deepest bracket nesting outside strings, stopping early once it passes `limit`.
int json_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

void Infotext::add(std::string_view key, std::string_view value) {
  std::string text = trimmed(value);
  if (text.empty()) return;
  if (needs_quotes(text)) text = nlohmann::json(text).dump(-1, ' ', false,
                                                           nlohmann::json::error_handler_t::replace);
  params_.emplace_back(std::string(key), std::move(text));
}

void Infotext::add(std::string_view key, const nlohmann::json& value) { add(key, scalar_text(value)); }

void Infotext::add_size(std::string_view width, std::string_view height) {
  if (!width.empty() && !height.empty()) {
    add("Size", std::string(width) + "x" + std::string(height));
  }
}

void Infotext::add_lora(std::string_view name, const nlohmann::json& weight) {
  std::string stem = model_stem(name);
  if (stem.empty()) return;
  std::string w = scalar_text(weight);
  std::string tag = "<lora:" + stem + ":" + (w.empty() ? "1" : w) + ">";
  positive = trimmed(positive);
  positive += positive.empty() ? tag : ", " + tag;
}

std::string Infotext::str() const {
  std::string out = trimmed(positive);
  std::string neg = trimmed(negative);
  if (!neg.empty()) out += "\nNegative prompt: " + neg;
  if (!params_.empty()) {
    out += '\n';
    for (std::size_t i = 0; i < params_.size(); ++i) {
      if (i > 0) out += ", ";
      out += params_[i].first + ": " + params_[i].second;
    }
  }
  return tidy_text(trimmed(out));
}

std::string scalar_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return {};
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
  }
  return {};
}

std::string model_stem(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  for (std::string_view ext : {".safetensors", ".ckpt", ".pt", ".pth", ".bin", ".gguf", ".sft"}) {
    if (file_name.size() > ext.size() && file_name.ends_with(ext)) {
      file_name.remove_suffix(ext.size());
      break;
    }
  }
  return trimmed(file_name);
}

bool parse_json(std::string_view text, nlohmann::json& out) {
  if (json_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return false;
  out = nlohmann::json::parse(text, nullptr, false);
  return !out.is_discarded();
}

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace tlv::server::meta
