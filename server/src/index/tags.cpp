// Tag derivation (see tags.h): splits the infotext into prompt, negative prompt and parameters
// line, then takes the model, sampler, size and upscaler from the parameters and the network
// names and prompt entries from the positive prompt.
#include "index/tags.h"

#include <tlv/text.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "meta/infotext.h"
#include "meta/sampler_names.h"

namespace tlv::server::index {
namespace {

// A prompt "entry" longer than this is a pasted paragraph, not something anyone searches by tag.
constexpr std::size_t kMaxTagBytes = 512;

constexpr std::string_view kNegativePrefix = "Negative prompt:";
constexpr std::string_view kParamsPrefix = "Steps: ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Sections {
  std::string positive;
  std::string_view params;
};

Sections split_sections(std::string_view text) {
  auto lines = split_lines(text);
  Sections s;
  std::size_t params_at = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].starts_with(kParamsPrefix)) {
      params_at = i;
      break;
    }
  }
  if (params_at < lines.size()) s.params = lines[params_at];
  for (std::size_t i = 0; i < params_at; ++i) {
    if (lines[i].starts_with(kNegativePrefix)) break;
    if (!s.positive.empty()) s.positive += '\n';
    s.positive += lines[i];
  }
  return s;
}

// True when `s` starting at i is ":<number>" followed by spaces and then the end of the
// entry or a closing bracket; sets `end` past the number.
bool weight_at(std::string_view s, std::size_t i, std::size_t& end) {
  if (s[i] != ':') return false;
  std::size_t j = i + 1;
  while (j < s.size() && s[j] == ' ') ++j;
  std::size_t digits_from = j;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  bool digit = false;
  while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) {
    digit = digit || s[j] != '.';
    ++j;
  }
  if (!digit || j == digits_from) return false;
  std::size_t k = j;
  while (k < s.size() && s[k] == ' ') ++k;
  if (k < s.size() && s[k] != ')' && s[k] != ']') return false;
  end = j;
  return true;
}

// One prompt entry without attention brackets and weights; escaped brackets stay as text.
std::string clean_entry(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      out += raw[++i];
      continue;
    }
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') continue;
    std::size_t end;
    if (c == ':' && weight_at(raw, i, end)) {
      i = end - 1;
      continue;
    }
    out += c;
  }
  // Collapse the runs of blanks that removed brackets leave behind.
  std::string collapsed;
  collapsed.reserve(out.size());
  for (char ch : tlv::trim(out)) {
    if (is_space(ch)) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed += ch;
    }
  }
  return collapsed;
}

// Takes "<lora:NAME:...>" and "<lyco:NAME:...>" out of the prompt into `tags`; every other
// "<...>" network entry (hypernet, embeddings written that way) is dropped as well.
std::string take_networks(std::string_view prompt, std::set<DerivedTag>& tags) {
  std::string rest;
  rest.reserve(prompt.size());
  std::size_t i = 0;
  while (i < prompt.size()) {
    if (prompt[i] == '<') {
      std::size_t close = prompt.find('>', i);
      if (close != std::string_view::npos) {
        std::string_view inner = prompt.substr(i + 1, close - i - 1);
        std::size_t colon = inner.find(':');
        if (colon != std::string_view::npos) {
          std::string_view kind = tlv::trim(inner.substr(0, colon));
          std::string_view name = inner.substr(colon + 1);
          name = tlv::trim(name.substr(0, name.find(':')));
          if ((kind == "lora" || kind == "lyco") && !name.empty()) {
            tags.insert({std::string(kind), std::string(name)});
          }
        }
        rest += ',';
        i = close + 1;
        continue;
      }
    }
    rest += prompt[i++];
  }
  return rest;
}

bool is_break_at(std::string_view s, std::size_t i) {
  constexpr std::string_view kBreak = "BREAK";
  if (s.substr(i, kBreak.size()) != kBreak) return false;
  bool left = i == 0 || is_space(s[i - 1]);
  std::size_t after = i + kBreak.size();
  bool right = after == s.size() || is_space(s[after]);
  return left && right;
}

void take_prompt_entries(std::string_view prompt, std::set<DerivedTag>& tags) {
  std::size_t start = 0;
  auto emit = [&](std::size_t end) {
    std::string entry = clean_entry(prompt.substr(start, end - start));
    if (!entry.empty() && entry.size() <= kMaxTagBytes) tags.insert({"pos", std::move(entry)});
  };
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    char c = prompt[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == ',' || c == '\n') {
      emit(i);
      start = i + 1;
    } else if (c == 'B' && is_break_at(prompt, i)) {
      emit(i);
      i += 4;
      start = i + 1;
    }
  }
  emit(prompt.size());
}

// One model or sampler under one tag, whichever generator wrote it: a model without folder and
// file extension, a sampler by the web UI's name ("euler_ancestral" and "k_euler_ancestral"
// are "Euler a"; "DPM++ 2M Karras" is "DPM++ 2M", the schedule being no sampler).
std::string normalised(std::string_view type, const std::string& value) {
  if (type == "Model") return meta::model_stem(value);
  if (type == "Sampler") return meta::webui_sampler_name(value).sampler;
  return value;
}

}  // namespace

std::map<std::string, std::string, std::less<>> parse_parameters(std::string_view line) {
  std::map<std::string, std::string, std::less<>> out;
  for (auto& [key, value] : meta::parse_parameter_line(line))
    out.emplace(std::move(key), std::move(value));
  return out;
}

std::vector<DerivedTag> derive_tags(std::string_view infotext) {
  Sections s = split_sections(infotext);
  std::set<DerivedTag> tags;
  if (!s.params.empty()) {
    auto params = parse_parameters(s.params);
    static constexpr std::pair<std::string_view, std::string_view> kParamTags[] = {
        {"Model", "Model"},
        {"Sampler", "Sampler"},
        {"Size", "size"},
        {"Postprocess upscaler", "Postprocess upscaler"},
        {"Postprocess upscale by", "Postprocess upscale by"},
    };
    for (auto [key, type] : kParamTags) {
      auto it = params.find(key);
      if (it == params.end()) continue;
      std::string name = normalised(type, it->second);
      if (!name.empty() && name.size() <= kMaxTagBytes) tags.insert({std::string(type), name});
    }
  }
  std::string prompt = take_networks(s.positive, tags);
  take_prompt_entries(prompt, tags);
  return {tags.begin(), tags.end()};
}

}  // namespace tlv::server::index
