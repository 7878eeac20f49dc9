// Scopes and case folding of the text searches (see search_text.h). Folding goes through ICU.
#include "index/search_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "common/errors.h"

namespace tlv::server::index {
namespace {

// Narrows a picture's text to the part a search asks for and prepares text for comparison without
// regard to case. One half maps the request's scope word to an enum and cuts the matching slice
// out of the generation text by its line prefixes; the other folds case and cheaply rules out
// texts before a costlier check. The slices are views into the caller's strings, which must
// outlive them.
constexpr std::string_view kNegativePrefix = "Negative prompt:";
constexpr std::string_view kParamsPrefix = "Steps: ";

// The offset of the line that starts with `prefix` (at 0 or after a newline), or npos.
std::size_t line_starting(std::string_view text, std::string_view prefix, bool last) {
  std::size_t found = std::string_view::npos;
  // `<=` lets the scan reach the empty line after a final newline, where substr(size) is still
  // valid.
  for (std::size_t at = 0; at <= text.size();) {
    if (text.substr(at).starts_with(prefix)) {
      found = at;
      if (!last) return found;
    }
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return found;
}

}  // namespace

SearchScope parse_scope(std::string_view text) {
  if (text.empty() || text == "everything") return SearchScope::kEverything;
  if (text == "prompt") return SearchScope::kPrompt;
  if (text == "negative_prompt") return SearchScope::kNegativePrompt;
  throw bad_request(
      "The field \"search_in\" must be \"everything\", \"prompt\" or \"negative_prompt\".");
}

std::string_view scoped_text(std::string_view body, std::string_view exif, SearchScope scope) {
  if (scope == SearchScope::kEverything) return body;
  // The last "Steps: " line counts, so a prompt with such a line of its own is not cut short
  // there.
  std::size_t params = line_starting(exif, kParamsPrefix, true);
  std::string_view before_params =
      exif.substr(0, params == std::string_view::npos ? exif.size() : params);
  // For "a cat\nNegative prompt: dog\nSteps: 20" params is 27 and negative 6: the prompt is "a
  // cat\n", the negative prompt " dog\n", whitespace kept.
  std::size_t negative = line_starting(before_params, kNegativePrefix, false);
  if (scope == SearchScope::kPrompt) {
    return before_params.substr(
        0, negative == std::string_view::npos ? before_params.size() : negative);
  }
  if (negative == std::string_view::npos) return {};
  return before_params.substr(negative + kNegativePrefix.size());
}

std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Malformed UTF-8 gives a negative c; its bytes are copied unchanged.
    if (c < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      continue;
    }
    // Simple folding maps one code point to one, so "ß" does not become "ss". The byte length can
    // still change, so offsets in the result may not fit the input.
    UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, f, error);
    if (error) {
      out.append(text.substr(start, i - start));
    } else {
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// False only when an ASCII text surely lacks one of `needed`, which must already be lower case.
// Other texts pass, since a non-ASCII character can fold to an ASCII one (the Kelvin sign to "k").
// `scratch` is overwritten, letting calls reuse its memory.
bool may_hold_all(std::string_view text, const std::vector<std::string>& needed,
                  std::string& scratch) {
  if (needed.empty() || !is_ascii(text)) return true;
  scratch.assign(text);
  for (char& c : scratch) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::all_of(needed.begin(), needed.end(),
                     [&](const std::string& s) { return scratch.find(s) != std::string::npos; });
}

std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(kSpace);
  return text.substr(b, e - b + 1);
}

}  // namespace tlv::server::index
