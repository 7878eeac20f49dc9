// The per-working-folder application id (see instance_id.h). FNV-1a: stable across runs and
// builds, which std::hash is not required to be.
#include "instance_id.h"

#include <cstdint>
#include <cstdio>

#include "app_state.h"

namespace tlv::host {

std::string application_id_for(const std::filesystem::path& working_dir) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : working_dir.string()) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kIdentifier) + ".w" + hex;
}

}  // namespace tlv::host
