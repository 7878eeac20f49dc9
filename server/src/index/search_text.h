// What a substring or regular-expression search compares: the part of a picture's text its
// scope names, and the Unicode case folding that lets "über" find "Über". Pure; used by
// queries.cpp and by the SQL function it registers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tlv::server::index {

enum class SearchScope { kEverything, kPrompt, kNegativePrompt };

struct SearchOptions {
  bool case_sensitive = false;
  SearchScope scope = SearchScope::kEverything;
  //! Threads of a walk of every picture (a check no index narrows); 0: the machine's choice.
  int walk_threads = 0;
};

//! "everything", "prompt" or "negative_prompt"; throws ApiError 400 for anything else.
SearchScope parse_scope(std::string_view text);

//! The part of a picture's text a search in `scope` looks at: everything is the file name and
//! the whole generation text; the prompt is the generation text before its negative prompt and
//! parameters line; the negative prompt what follows "Negative prompt:" up to the parameters.
std::string_view scoped_text(std::string_view body, std::string_view exif, SearchScope scope);

//! Simple Unicode case folding of UTF-8 text (each code point folded alone, as the trigram
//! index folds): "ÜBER Café" -> "über café". Invalid sequences are kept as they are.
std::string fold_case(std::string_view text);

//! True when the text is plain ASCII (folding it is lower-casing it).
bool is_ascii(std::string_view text);

//! False when `text` surely holds none of the matches of an expression whose every match holds
//! each string of `needed` (lowercase, ASCII): it is ASCII and, lowercased into `scratch`,
//! lacks one of them. A search finds these strings faster than the expression is run; text
//! that is not ASCII is left to the expression (some letters fold to ASCII ones).
bool may_hold_all(std::string_view text, const std::vector<std::string>& needed,
                  std::string& scratch);

//! `text` without leading and trailing white space.
std::string_view trim_spaces(std::string_view text);

}  // namespace tlv::server::index
