// The update's shared tag numbering (see tag_dictionary.h). Most lookups find the tag already
// numbered and share the lock; a library has a few thousand distinct tags against millions of
// links.
#include "index/tag_dictionary.h"

#include <mutex>

namespace tlv::server::index {

std::uint32_t TagDictionary::key_of(const DerivedTag& t) {
  std::string key;
  key.reserve(t.type.size() + 1 + t.name.size());
  key.append(t.type).push_back('\0');
  key.append(t.name);
  {
    std::shared_lock lk(mu_);
    if (auto it = keys_.find(std::string_view(key)); it != keys_.end()) return it->second;
  }
  std::unique_lock lk(mu_);
  auto [it, added] = keys_.try_emplace(std::move(key), static_cast<std::uint32_t>(tags_.size()));
  if (added) tags_.push_back(t);
  return it->second;
}

std::vector<std::uint32_t> TagDictionary::keys_of(const std::vector<DerivedTag>& tags) {
  std::vector<std::uint32_t> keys;
  keys.reserve(tags.size());
  for (const auto& t : tags) keys.push_back(key_of(t));
  return keys;
}

const DerivedTag& TagDictionary::tag(std::uint32_t key) const {
  std::shared_lock lk(mu_);
  return tags_.at(key);
}

}  // namespace tlv::server::index
