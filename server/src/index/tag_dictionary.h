// TagDictionary: the tags an update's reading threads derive, each (type, name) given a small
// number once, so that a read picture reaches the writer as a list of numbers. The writer then
// finds each tag's database id in a vector by that number instead of hashing ~40 names per
// picture, and the names' memory is freed on the reading threads that made it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/tags.h"

namespace tlv::server::index {

class TagDictionary {
 public:
  //! The number of `t`, given on first sight; numbers run from 0 without gaps. Thread-safe.
  std::uint32_t key_of(const DerivedTag& t);
  //! The numbers of `tags`, in their order.
  std::vector<std::uint32_t> keys_of(const std::vector<DerivedTag>& tags);
  //! The tag of a number key_of() gave. Thread-safe; the reference stays valid.
  const DerivedTag& tag(std::uint32_t key) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> keys_;  // type '\0' name
  std::deque<DerivedTag> tags_;  // by number; a deque keeps references valid as it grows
};

}  // namespace tlv::server::index
