// Building the infotext form and the JSON helpers the generator readers share (see infotext.h).
#include "infotext.h"

#include <tlv/text.h>

#include <charconv>
#include <cmath>

#include "caps.h"
#include "text_decode.h"

namespace tlv::server::meta {
namespace {

bool needs_quotes(std::string_view value) {
  // An unquoted comma would end the value early when the line is parsed again, and a newline would
  // split the parameter line.
  return value.find_first_of(",:\n") != std::string_view::npos;
}

std::string trimmed(std::string_view text) { return std::string(tlv::trim(text)); }

//! Deepest bracket nesting outside strings, stopping early once it passes `limit`.
int json_depth(std::string_view text, int limit) {
  // This only counts, without matching bracket kinds or checking syntax, which is left to the
  // parser. {"a":[1]} gives 2.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skipping the escaped character keeps \" from ending the string, so brackets after it are
      // still seen as text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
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
  // Dropping empty values lets readers pass on missing members without a check. Keys are not
  // compared, so adding one twice keeps both; set() replaces.
  if (text.empty()) return;
  params_.emplace_back(std::string(key), std::move(text));
}

// Returns the first match. The pointer leads into params_, so a later add() or set() may
// invalidate it.
const std::string* Infotext::find(std::string_view key) const {
  for (const auto& [k, v] : params_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Infotext::set(std::string_view key, std::string_view value) {
  std::string text = trimmed(value);
  for (auto it = params_.begin(); it != params_.end(); ++it) {
    if (it->first != key) continue;
    // An empty value removes the entry, while a new one keeps its place in the line. Only the
    // first entry with the key is touched, and the return follows at once because erase
    // invalidates the iterator.
    if (text.empty()) {
      params_.erase(it);
    } else {
      it->second = std::move(text);
    }
    return;
  }
  add(key, text);
}

void Infotext::add(std::string_view key, const nlohmann::json& value) {
  add(key, scalar_text(value));
}

void Infotext::add_size(std::string_view width, std::string_view height) {
  if (!width.empty() && !height.empty()) {
    add("Size", std::string(width) + "x" + std::string(height));
  }
}

void Infotext::add_lora(std::string_view name, const nlohmann::json& weight) {
  std::string stem = model_stem(name);
  if (stem.empty()) return;
  std::string w = scalar_text(weight);
  // Tags are appended to the prompt, so the positive text must be assigned before this is called:
  // "a cat" with x.safetensors at 0.8 becomes "a cat, <lora:x:0.8>".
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
      const std::string& value = params_[i].second;
      out += params_[i].first + ": ";
      // The JSON dump supplies both quotes and escapes. Its replace handler substitutes invalid
      // UTF-8, where the default handler would throw.
      out += needs_quotes(value) ? nlohmann::json(value).dump(
                                       -1, ' ', false, nlohmann::json::error_handler_t::replace)
                                 : value;
    }
  }
  return tidy_text(trimmed(out));
}

std::vector<std::pair<std::string, std::string>> parse_parameter_line(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',')) ++i;
    // A key runs to the next colon; trailing text without one ends the parse and is ignored.
    std::size_t colon = line.find(':', i);
    if (colon == std::string_view::npos) break;
    std::string key = trimmed(line.substr(i, colon - i));
    i = colon + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string value;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        // The backslash is dropped and the next character taken literally, so \" stays inside the
        // value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i++];
      }
      // Whatever stands between the closing quote and the next comma is skipped. An unterminated
      // quote takes the rest of the line.
      std::size_t comma = line.find(',', std::min(line.size(), i + 1));
      i = comma == std::string_view::npos ? line.size() : comma + 1;
    } else {
      std::size_t comma = line.find(',', i);
      if (comma == std::string_view::npos) comma = line.size();
      value = trimmed(line.substr(i, comma - i));
      i = comma + 1;
    }
    if (!key.empty()) out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Infotext parse_infotext(std::string_view text) {
  std::vector<std::string_view> lines;
  // With <=, empty text still gives one empty line, and a final newline gives a last empty one.
  // The views point into text.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::size_t params_at = lines.size();
  // Searching from the end picks the last "Steps: " line, so an earlier prompt line that starts
  // the same way stays in the prompt. Lines after the one found are ignored.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].starts_with("Steps: ")) {
      params_at = i;
      break;
    }
  }
  Infotext info;
  bool in_negative = false;
  for (std::size_t i = 0; i < params_at; ++i) {
    std::string_view line = lines[i];
    if (!in_negative && line.starts_with("Negative prompt:")) {
      in_negative = true;
      // 16 is the length of "Negative prompt:". Later lines with the same start are kept as
      // negative text.
      line.remove_prefix(16);
      if (line.starts_with(' ')) line.remove_prefix(1);
      info.negative += line;
      continue;
    }
    std::string& part = in_negative ? info.negative : info.positive;
    // Testing i as well keeps leading blank lines: "\ncat" stays "\ncat" rather than losing its
    // newline.
    if (!part.empty() || i > 0) part += '\n';
    part += line;
  }
  // Without a "Steps: " line the whole text is prompt and negative prompt, with no parameters.
  if (params_at == lines.size()) return info;
  for (const auto& [key, value] : parse_parameter_line(lines[params_at])) info.add(key, value);
  return info;
}

std::string scalar_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Unsigned must be tested first: is_number_integer() is true for those values too, and a seed
  // above INT64_MAX would turn negative as int64_t.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return {};
    // Whole floats lose their fraction, so 7.0 gives "7". The 1e15 bound keeps the cast within
    // long long; larger values take the general form below.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    char buffer[32];
    // Six significant digits, independent of the locale: 0.123456789 gives "0.123457".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
  }
  return {};
}

std::string model_stem(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  for (std::string_view ext : {".safetensors", ".ckpt", ".pt", ".pth", ".bin", ".gguf", ".sft"}) {
    // At most one extension is removed, and the size test keeps a name that is nothing but an
    // extension from becoming empty.
    if (file_name.size() > ext.size() && file_name.ends_with(ext)) {
      file_name.remove_suffix(ext.size());
      break;
    }
  }
  return trimmed(file_name);
}

bool parse_json(std::string_view text, nlohmann::json& out) {
  // The depth is checked on the raw text, so nesting that is too deep is refused before a tree is
  // built.
  if (json_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return false;
  // Exceptions are off, so a syntax error leaves a discarded value in out; callers must not use it
  // after false.
  out = nlohmann::json::parse(text, nullptr, false);
  return !out.is_discarded();
}

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  // One shared null stands for every missing member, so calls can be nested without checks.
  // Otherwise the reference points into object and lives only as long as it does.
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace tlv::server::meta
