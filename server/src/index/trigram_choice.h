// Which trigrams of the strings a search needs go into its MATCH. Every trigram ANDed in costs
// the reading of its whole list of pictures, and common ones are in most pictures: the few
// rarest propose about as few candidates as all of them at a fraction of the cost. Pure; the
// rarity is judged on a sample of the pictures' texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::server::index {

//! Each run of three code points of `s`, once, in the order they first appear.
std::vector<std::string> trigrams_of(std::string_view s);

//! Of `trigrams` (lowercase; every picture that can match holds them all), those to AND in a
//! MATCH, `most` at most: every one that no text of `sample` (lowercased texts of pictures)
//! holds, or when each is held somewhere, the rarest and then each next rarest that leaves at
//! most seven eighths of the sample's texts that hold those taken so far (while any do). With
//! an empty sample, the first `most` of them. Only the first 64 trigrams are judged.
std::vector<std::string> rarest_trigrams(const std::vector<std::string>& trigrams,
                                         const std::vector<std::string>& sample, std::size_t most);

}  // namespace tlv::server::index
